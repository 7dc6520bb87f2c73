// The single-line layout of one log record.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "directory/log/log.h"
#include "directory/log/span_stack.h"

namespace directory::log {

struct RecordParts {
  std::string_view timestamp;
  Level level;
  std::span<const EnteredSpan> spans;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
};

// Timestamp, level, span chain, target, message and fields, ending in a newline. With colour,
// every styled piece is wrapped in its ANSI SGR sequence and a reset.
std::string format_line(const RecordParts& record, bool colour);

}  // namespace directory::log

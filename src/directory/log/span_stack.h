// The spans entered on the calling thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "directory/log/log.h"

namespace directory::log {

struct EnteredSpan {
  std::string name;
  std::vector<Field> fields;
};

// Outermost first. Each thread has its own chain, so records written on a worker thread carry
// none of the main thread's spans.
std::span<const EnteredSpan> entered_spans();

}  // namespace directory::log

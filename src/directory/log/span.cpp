#include <utility>

#include "directory/log/log.h"
#include "directory/log/span_stack.h"

namespace directory::log {
namespace {

thread_local std::vector<EnteredSpan> span_stack;

}  // namespace

std::span<const EnteredSpan> entered_spans() { return span_stack; }

Span::Span(Level level, std::string_view target, std::string name, std::vector<Field> fields) {
  if (enabled(level, target)) {
    span_stack.push_back({std::move(name), std::move(fields)});
    entered_ = true;
  }
}

// Spans live in scopes (also across suspension points of the one routine on the main thread),
// so they are left in the reverse order of entering.
Span::~Span() {
  if (entered_) {
    span_stack.pop_back();
  }
}

}  // namespace directory::log

#include <cassert>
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

Span::Span(Level level, std::string_view target, std::string_view name, std::string_view field_name,
           std::string_view text) {
  if (enabled(level, target)) {
    span_stack.push_back({std::string(name), {Field::text(std::string(field_name), std::string(text))}});
    entered_ = true;
  }
}

// Spans live in scopes (also across suspension points of the one routine on the main thread),
// so they are left in the reverse order of entering, on the thread that entered them.
Span::~Span() {
  if (entered_) {
    assert(!span_stack.empty() && "a span left on another thread than the one that entered it");
    span_stack.pop_back();
  }
}

}  // namespace directory::log

/*
 * Keeps a stack of entered spans per thread, which the constructors push to, the destructor pops
 * and `entered_spans` exposes to the formatter.
 */
#include <utility>

#include <fmt/format.h>

#include "directory/log/fatal_stop.h"
#include "directory/log/log.h"
#include "directory/log/span_stack.h"

namespace directory::log {
namespace {

// Its address also identifies the thread, as each thread has its own copy.
thread_local std::vector<EnteredSpan> span_stack;

}  // namespace

// The view holds only until this thread next enters or leaves a span.
std::span<const EnteredSpan> entered_spans() { return span_stack; }

Span::Span(Level level, std::string_view target, std::string name, std::vector<Field> fields) {
  if (enabled(level, target)) {
    span_stack.push_back({std::move(name), std::move(fields)});
    chain_ = &span_stack;
    depth_ = span_stack.size();
  }
}

Span::Span(Level level, std::string_view target, std::string_view name, std::string_view field_name,
           std::string_view text) {
  if (enabled(level, target)) {
    span_stack.push_back({std::string(name), {Field::text(std::string(field_name), std::string(text))}});
    chain_ = &span_stack;
    depth_ = span_stack.size();
  }
}

Span::~Span() {
  if (chain_ == nullptr) {
    return;
  }
  // Compared but not dereferenced. It must come before the depth check, which measures the current
  // thread's stack.
  if (chain_ != &span_stack) {
    fatal_stop("a span left on another thread than the one that entered it");
  }
  // If `a` (depth 1) is left while `b` is still on top, the size is 2 and the process stops.
  if (span_stack.size() != depth_) {
    fatal_stop(fmt::format("a span left at depth {} while its thread's chain is {} deep", depth_, span_stack.size()));
  }
  span_stack.pop_back();
}

}  // namespace directory::log

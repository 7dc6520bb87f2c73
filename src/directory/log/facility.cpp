// The installed facility: the filter and the colour choice, fixed for the life of the process.
#include <atomic>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "directory/log/escape.h"
#include "directory/log/filter.h"
#include "directory/log/line_format.h"
#include "directory/log/log.h"
#include "directory/log/span_stack.h"
#include "directory/log/standard_error.h"
#include "directory/log/timestamp.h"

namespace directory::log {
namespace {

struct Facility {
  Filter filter;
  bool colour;
};

// Never freed: records may be written until the very end of the process, from any thread.
std::atomic<const Facility*> installed{nullptr};

// An unset variable and an empty one both come back as an empty view. The view points into the
// environment's own storage and owns nothing.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

}  // namespace

std::string display_text(const AlreadyInstalled&) {
  return "a process-wide logging facility has already been installed";
}

std::expected<void, AlreadyInstalled> install() {
  if (installed.load(std::memory_order_acquire) != nullptr) {
    return std::unexpected(AlreadyInstalled{});
  }
  auto parsed = parse_filter(environment(filter_variable));
  for (const auto& invalid : parsed.invalid) {
    // The directive comes from the environment and its reason may quote part of it: escaped, so
    // that the variable cannot write controls or lines of its own on standard error.
    write_standard_error(
        fmt::format("ignoring `{}`: {}\n", escaped_text(invalid.directive), escaped_text(invalid.reason)));
  }
  const auto* facility = new Facility{std::move(parsed.filter), environment("NO_COLOR").empty()};
  const Facility* expected = nullptr;
  if (!installed.compare_exchange_strong(expected, facility, std::memory_order_acq_rel)) {
    delete facility;
    return std::unexpected(AlreadyInstalled{});
  }
  return {};
}

bool enabled(Level level, std::string_view target) {
  const auto* facility = installed.load(std::memory_order_acquire);
  return facility != nullptr && facility->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields) {
  const auto* facility = installed.load(std::memory_order_acquire);
  // Asked again here because `emit` can be called directly, without the check in `record`.
  if (facility == nullptr || !facility->filter.enabled(level, target)) {
    return;
  }
  const auto timestamp = current_timestamp();
  const auto line = format_line({timestamp, level, entered_spans(), target, message, fields}, facility->colour);
  // The failure goes straight to standard error, since logging it would lead back to the output
  // that just failed.
  if (auto written = write_output(line); !written) {
    write_standard_error(
        fmt::format("failed to write a log record to standard output: {}\n", display_text(written.error())));
  }
}

}  // namespace directory::log

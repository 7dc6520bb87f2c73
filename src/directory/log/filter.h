// The filter built from the directives of the log-filter variable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "directory/log/log.h"

namespace directory::log {

// The least severe level a directive lets through; Off lets nothing through.
enum class Threshold : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

// An empty target is a bare level and covers every target.
struct Directive {
  std::string target;
  Threshold threshold;
};

struct InvalidDirective {
  std::string directive;
  std::string reason;
};

class Filter {
 public:
  explicit Filter(std::vector<Directive> directives);

  // Allocation-free: it guards every record.
  bool enabled(Level level, std::string_view target) const noexcept;

 private:
  // Longest target first, so the first prefix that matches is the most specific one.
  std::vector<Directive> directives_;
  // The most verbose threshold of all directives: anything below it is rejected at once.
  std::uint8_t most_verbose_;
};

struct ParsedFilter {
  Filter filter;
  std::vector<InvalidDirective> invalid;
};

// Comma-separated directives, each `level` or `target=level`. Without any valid directive the
// filter is `error`.
ParsedFilter parse_filter(std::string_view directives);

}  // namespace directory::log

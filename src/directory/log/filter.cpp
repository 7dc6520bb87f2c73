/*
 * Turns a comma-separated directive string into a sorted list and answers from it whether a record
 * passes. Parsing trims each piece and sorts it into valid directives or rejected ones with a
 * reason; the valid ones go to the `Filter` constructor. The constructor fixes the order that
 * `enabled` relies on, where the first directive whose target is a prefix decides alone.
 */
#include "directory/log/filter.h"

#include <algorithm>
#include <array>
#include <expected>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "directory/support/ascii_case.h"

namespace directory::log {
namespace {

struct LevelName {
  std::string_view name;
  Threshold threshold;
};

constexpr std::array level_names{
    LevelName{"trace", Threshold::Trace}, LevelName{"debug", Threshold::Debug}, LevelName{"info", Threshold::Info},
    LevelName{"warn", Threshold::Warn},   LevelName{"error", Threshold::Error}, LevelName{"off", Threshold::Off},
};

std::optional<Threshold> parse_level(std::string_view text) {
  for (const auto& level : level_names) {
    if (equals_ignoring_ascii_case(text, level.name)) {
      return level.threshold;
    }
  }
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::expected<Directive, std::string> parse_directive(std::string_view text) {
  // Splits at the first equals sign, so `a=b=info` has the target `a` and is rejected because
  // `b=info` is no level.
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) {
    if (auto threshold = parse_level(text)) {
      return Directive{"", *threshold};
    }
    return std::unexpected(std::string("expected a level (trace, debug, info, warn, error, off) or target=level"));
  }
  const auto target = trim(text.substr(0, equals));
  const auto level = trim(text.substr(equals + 1));
  if (target.empty()) {
    return std::unexpected(std::string("the target before `=` is empty"));
  }
  if (auto threshold = parse_level(level)) {
    return Directive{std::string(target), *threshold};
  }
  return std::unexpected(fmt::format("`{}` is not a level (trace, debug, info, warn, error, off)", level));
}

}  // namespace

Filter::Filter(std::vector<Directive> directives) : directives_(std::move(directives)), most_verbose_(0) {
  // Stable, so that among directives for one target the last one given comes first and wins.
  std::ranges::reverse(directives_);
  // For example, `info,db=warn,db=debug` is reversed and then sorted to `db=debug`, `db=warn`,
  // `info`, so `db` gets debug.
  std::ranges::stable_sort(directives_, std::ranges::greater{}, [](const Directive& d) { return d.target.size(); });
  // Starting from Off, which lies above Error, means that a list without directives, or with
  // nothing but `off`, rejects every level.
  auto most_verbose = static_cast<std::uint8_t>(Threshold::Off);
  for (const auto& directive : directives_) {
    most_verbose = std::min(most_verbose, static_cast<std::uint8_t>(directive.threshold));
  }
  most_verbose_ = most_verbose;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  // The comparisons need Level and Threshold to number their shared names alike, Trace as 0 up to
  // Error as 4.
  const auto severity = static_cast<std::uint8_t>(level);
  if (severity < most_verbose_) {
    return false;
  }
  for (const auto& directive : directives_) {
    // A plain prefix test: `net` also covers `network`, and the empty target matches everything.
    if (target.starts_with(directive.target)) {
      // The first match is final even when it rejects: with `debug,db=off`, a `db` error is
      // dropped although the bare level would pass it.
      return severity >= static_cast<std::uint8_t>(directive.threshold);
    }
  }
  return false;
}

ParsedFilter parse_filter(std::string_view directives) {
  std::vector<Directive> valid;
  std::vector<InvalidDirective> invalid;
  while (!directives.empty()) {
    const auto comma = directives.find(',');
    const auto text = trim(directives.substr(0, comma));
    // The last piece needs its own case, because `npos + 1` wraps to 0 and the loop would read the
    // same text forever.
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (text.empty()) {
      continue;
    }
    if (auto directive = parse_directive(text)) {
      valid.push_back(std::move(*directive));
    } else {
      invalid.push_back({std::string(text), std::move(directive.error())});
    }
  }
  // Also reached for an empty or unset variable. A lone `off` is valid and so stays in force.
  if (valid.empty()) {
    valid.push_back({"", Threshold::Error});
  }
  return {Filter(std::move(valid)), std::move(invalid)};
}

}  // namespace directory::log

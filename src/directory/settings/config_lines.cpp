/*
 * Walks configuration text line by line and extracts keyword values without copying, so the text
 * must outlive the views handed out.
 */
#include "directory/settings/config_lines.h"

namespace directory {

ConfigLines::iterator::iterator(std::string_view text) : rest_(text) { ++*this; }

ConfigLines::iterator& ConfigLines::iterator::operator++() {
  // "a\n" leaves nothing after "a", so no empty line follows the final line feed, while "a\n\n"
  // yields "a" and then "".
  if (rest_.empty()) {
    at_end_ = true;
    line_ = {};
    return *this;
  }
  at_end_ = false;
  const auto line_feed = rest_.find('\n');
  if (line_feed == std::string_view::npos) {
    line_ = rest_;
    rest_ = {};
    return *this;
  }
  line_ = rest_.substr(0, line_feed);
  if (line_.ends_with('\r')) {
    line_.remove_suffix(1);
  }
  rest_.remove_prefix(line_feed + 1);
  return *this;
}

ConfigLines::iterator ConfigLines::iterator::operator++(int) {
  iterator before = *this;
  ++*this;
  return before;
}

std::optional<std::string_view> keyword_value(std::string_view line, std::string_view keyword) {
  if (!line.starts_with(keyword)) {
    return std::nullopt;
  }
  line.remove_prefix(keyword.size());
  const auto value_start = line.find_first_not_of(' ');
  // A keyword followed by nothing or only spaces gives an empty value, distinct from the nullopt
  // of a line that does not match.
  return value_start == std::string_view::npos ? std::string_view{} : line.substr(value_start);
}

}  // namespace directory

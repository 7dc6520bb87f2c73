#include "directory/settings/config_lines.h"

namespace directory {

std::vector<std::string_view> split_config_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto line_feed = text.find('\n');
    if (line_feed == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, line_feed);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text.remove_prefix(line_feed + 1);
  }
  return lines;
}

std::optional<std::string_view> keyword_value(std::string_view line, std::string_view keyword) {
  if (!line.starts_with(keyword)) {
    return std::nullopt;
  }
  line.remove_prefix(keyword.size());
  const auto value_start = line.find_first_not_of(' ');
  return value_start == std::string_view::npos ? std::string_view{} : line.substr(value_start);
}

}  // namespace directory

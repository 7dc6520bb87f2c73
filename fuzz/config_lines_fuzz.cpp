// The line matching of the OpenLDAP client configuration files on arbitrary text: the lines
// must cut the text exactly, and every keyword must match a line exactly when its pattern
// "^KEYWORD *(.*)$" does, capturing the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "directory/settings/config_lines.h"

namespace {

struct Keyword {
  std::string_view name;
  std::regex pattern;
};

// "." of the patterns matches everything but a line feed, the carriage return included, which
// std::regex's "." would not; hence the class.
std::regex pattern_of(std::string_view keyword) {
  return std::regex("^" + std::string(keyword) + " *([^\\n]*)$", std::regex::ECMAScript);
}

const std::vector<Keyword>& keywords() {
  static const std::vector<Keyword> all{{"TLS_CACERT", pattern_of("TLS_CACERT")},
                                        {"TLS_CERT", pattern_of("TLS_CERT")},
                                        {"TLS_KEY", pattern_of("TLS_KEY")},
                                        {"URI", pattern_of("URI")}};
  return all;
}

// Each line is the text up to the next line feed, less one carriage return right before it; a
// last line needs no line feed, and nothing after the last line feed is no line.
void check_lines_cut_the_text(std::string_view text, const std::vector<std::string_view>& lines) {
  std::size_t position = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.find('\n') != std::string_view::npos || text.substr(position, line.size()) != line ||
        line.data() != text.data() + position) {
      std::abort();
    }
    position += line.size();
    const std::string_view rest = text.substr(position);
    if (rest.starts_with("\r\n")) {
      position += 2;
    } else if (rest.starts_with('\n') && !line.ends_with('\r')) {
      position += 1;
    } else if (!rest.empty() || i + 1 != lines.size() || line.empty()) {
      std::abort();
    }
  }
  if (position != text.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The pattern engine recurses per character; long lines are the unit tests' business.
  if (size > 512) {
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const directory::ConfigLines cut = directory::split_config_lines(text);
  const std::vector<std::string_view> lines(cut.begin(), cut.end());
  check_lines_cut_the_text(text, lines);
  for (const std::string_view line : lines) {
    for (const Keyword& keyword : keywords()) {
      const std::optional<std::string_view> value = directory::keyword_value(line, keyword.name);
      std::match_results<std::string_view::const_iterator> match;
      const bool matched = std::regex_match(line.begin(), line.end(), match, keyword.pattern);
      if (matched != value.has_value() || (matched && match.str(1) != *value)) {
        std::abort();
      }
    }
  }
  return 0;
}

// The keyword-and-value lines of the OpenLDAP client configuration files.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace directory {

// The file's lines, cut at each line feed; a carriage return right before the line feed is not
// part of the line, and a last line without a line feed still counts.
std::vector<std::string_view> split_config_lines(std::string_view text);

// The value of a line that starts with `keyword`: the spaces after the keyword skipped, the rest
// verbatim. The keyword is case-sensitive and must stand at the very start of the line; nothing
// but U+0020 counts as a separator, and none is required, so "TLS_CACERTDIR x" carries the
// TLS_CACERT value "DIR x".
std::optional<std::string_view> keyword_value(std::string_view line, std::string_view keyword);

}  // namespace directory

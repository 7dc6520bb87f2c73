// The escaping of record messages and of quoted text values.
#pragma once

#include <string>
#include <string_view>

namespace directory::log {

// Defuses the characters that could drive a terminal (BEL, BS, FF, ESC, DEL, C1 controls) and
// leaves everything else, line breaks and tabs included, as it is.
void append_escaped_message(std::string& out, std::string_view message);

// The text in double quotes with the quote, the backslash and every control character escaped.
void append_quoted(std::string& out, std::string_view text);

}  // namespace directory::log

// The escaping of record messages, of quoted text values and of server texts within messages.
#pragma once

#include <string>
#include <string_view>

namespace directory::log {

// The line and paragraph separators (U+2028, U+2029) and the bidirectional formatting
// characters (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069): a terminal breaks
// the line there or shows what follows reordered, so text from outside could rearrange a record.
bool rearranges_display(char32_t code_point);

// Defuses the characters that could drive a terminal (BEL, BS, FF, ESC, DEL, C1 controls) and
// those that rearrange what it shows, and leaves everything else, line breaks and tabs
// included, as it is.
void append_escaped_message(std::string& out, std::string_view message);

// The text in double quotes with the quote, the backslash, every control character and every
// rearranging character escaped.
void append_quoted(std::string& out, std::string_view text);

// Text from outside the programs (a server's answer) fit to stand inside a message: UTF-8 that
// a terminal shows as it is and that keeps the message on its own lines. Control characters
// (U+0000 to U+001F, DEL, U+0080 to U+009F) and rearranging characters are escaped as in
// `append_quoted`, each ill-formed UTF-8 sequence becomes U+FFFD. Everything else, the
// backslash included, stays, so a text that is printable already (a DN in its string form)
// comes out unchanged.
std::string escaped_text(std::string_view text);

}  // namespace directory::log

// Text from outside the programs (a server's answer) made fit to stand inside a message.
#pragma once

#include <string>
#include <string_view>

namespace directory {

// The text as UTF-8 that a terminal shows as it is and that keeps a message on its lines:
// control characters (U+0000 to U+001F, DEL, U+0080 to U+009F) written as `\n`, `\r`, `\t`,
// `\0` or `\u{hex}`, each ill-formed UTF-8 sequence as U+FFFD. Everything else, the backslash
// included, stays, so a text that is printable already (a DN in its string form) comes out
// unchanged.
std::string escaped_text(std::string_view text);

}  // namespace directory

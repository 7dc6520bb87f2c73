// A failed search whose base, matched DN and diagnostic message are arbitrary server bytes: its
// text keeps exactly its own two lines, each UTF-8 without a control character, and the base
// that the shell reads back from the reproduction command is the base of the search.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "directory/log/escape.h"
#include "directory/search/search_failure.h"
#include "directory/support/utf8.h"

namespace {

bool has_control(std::string_view line) {
  for (std::size_t at = 0; at < line.size(); ++at) {
    const auto byte = static_cast<std::uint8_t>(line[at]);
    const bool c1 = byte == 0xC2U && at + 1 < line.size() && static_cast<std::uint8_t>(line[at + 1]) < 0xA0U;
    if (byte < 0x20U || byte == 0x7FU || c1) {
      return true;
    }
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// The word at the start of `text` as a shell reads it: '...' runs, \' between them, or one
// $'...' run with the escapes the command writes (\\, \' and \xHH). Nothing if it is neither.
std::optional<std::string> shell_word(std::string_view text) {
  std::string word;
  std::size_t at = 0;
  if (text.starts_with("$'")) {
    for (at = 2; at < text.size() && text[at] != '\''; ++at) {
      if (text[at] != '\\') {
        word += text[at];
      } else if (at + 1 < text.size() && (text[at + 1] == '\\' || text[at + 1] == '\'')) {
        word += text[++at];
      } else if (at + 3 < text.size() && text[at + 1] == 'x' && hex_digit(text[at + 2]) >= 0 &&
                 hex_digit(text[at + 3]) >= 0) {
        word += static_cast<char>(hex_digit(text[at + 2]) * 16 + hex_digit(text[at + 3]));
        at += 3;
      } else {
        return std::nullopt;
      }
    }
    return at < text.size() ? std::optional(word) : std::nullopt;
  }
  while (at < text.size() && text[at] != ' ') {
    if (text.substr(at).starts_with("\\'")) {
      word += '\'';
      at += 2;
      continue;
    }
    if (text[at] != '\'') {
      return std::nullopt;
    }
    const std::size_t end = text.find('\'', at + 1);
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    word.append(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Three texts split at the first two NULs, so each may still hold NULs of its own beyond them.
  const std::size_t first = input.find('\0');
  const std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
  const std::string base(input.substr(0, first));
  const std::string matched =
      first == std::string_view::npos ? "" : std::string(input.substr(first + 1, second - first - 1));
  const std::string message = second == std::string_view::npos ? "" : std::string(input.substr(second + 1));

  const std::string escaped = directory::log::escaped_text(input);
  if (!directory::is_valid_utf8(escaped) || has_control(escaped) ||
      directory::log::escaped_text(escaped) != escaped) {
    std::abort();
  }

  for (const std::uint32_t code : {32U, 50U}) {
    const directory::SearchFailure failure{base, directory::SearchScope::BaseObject, "(objectClass=*)", {"cn"},
                                           directory::SearchFailure::ServerResult{code, matched, message}};
    const std::string text = describe_failure(failure);
    const std::size_t line_break = text.find('\n');
    if (line_break == std::string::npos || text.find('\n', line_break + 1) != std::string::npos) {
      std::abort();
    }
    for (const std::string_view line : {std::string_view(text).substr(0, line_break),
                                        std::string_view(text).substr(line_break + 1)}) {
      if (!directory::is_valid_utf8(line) || has_control(line)) {
        std::abort();
      }
    }
    constexpr std::string_view before_base = "  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b ";
    const std::string_view command = std::string_view(text).substr(line_break + 1);
    if (!command.starts_with(before_base) || shell_word(command.substr(before_base.size())) != base) {
      std::abort();
    }
  }
  return 0;
}

/*
 * Reads an address by splitting it on dots, parsing the parts as numbers and packing them into 32
 * bits, first part in the top byte. `ends_in_a_number` shares the splitting and number reading but
 * tells only that a domain must be taken as an address; whether it is a valid one is left to
 * `parse_ipv4`.
 */
#include "directory/ldap/url/ipv4.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "directory/ldap/url/failure_messages.h"

namespace directory::ldap::url_parsing {
namespace {

// Numbers stop growing here: anything larger is out of range for every part anyway.
constexpr std::uint64_t saturation = std::uint64_t{1} << 33;

// Text without a dot, even empty text, gives one part, so callers may use `back()` unchecked.
// "1.2." gives "1", "2" and an empty part.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

std::optional<unsigned> digit_value(char character, unsigned radix) {
  unsigned value = radix;
  if (character >= '0' && character <= '9') {
    value = static_cast<unsigned>(character - '0');
  } else if (character >= 'a' && character <= 'f') {
    value = static_cast<unsigned>(character - 'a') + 10;
  } else if (character >= 'A' && character <= 'F') {
    value = static_cast<unsigned>(character - 'A') + 10;
  }
  // A character that is no digit left `value` at `radix`, so one test refuses both it and digits
  // too large for the radix, such as '8' in octal.
  if (value >= radix) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  // A bare "0x" leaves no digits and yields 0. A lone "0" is too short for either prefix and stays
  // decimal.
  if (text.size() >= 2 && (text.starts_with("0x") || text.starts_with("0X"))) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text.front() == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char character : text) {
    const auto digit = digit_value(character, radix);
    if (!digit) {
      return std::nullopt;
    }
    // The cap keeps the product within 64 bits, so a long run of digits cannot wrap round to a
    // small number that looks valid.
    value = std::min(value * radix + *digit, saturation);
  }
  return value;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  const auto last = parts.back();
  // Digits count even when they form no valid number: "09" fails as octal, but has to end in an
  // IPv4 error and not pass as a domain.
  if (!last.empty() && std::ranges::all_of(last, [](char character) { return character >= '0' && character <= '9'; })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string_view> parse_ipv4(std::string_view text) {
  auto parts = split_on_dots(text);
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return std::unexpected(invalid_ipv4_address);
  }
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) {
      return std::unexpected(invalid_ipv4_address);
    }
    numbers.push_back(*number);
  }
  // Splitting gives at least one part and a malformed part has already failed, so `numbers` is not
  // empty here.
  const auto last = numbers.back();
  numbers.pop_back();
  if (std::ranges::any_of(numbers, [](std::uint64_t number) { return number > 255; })) {
    return std::unexpected(invalid_ipv4_address);
  }
  // The last part fills every byte the earlier parts left over.
  if (last >= (std::uint64_t{1} << (8 * (4 - numbers.size())))) {
    return std::unexpected(invalid_ipv4_address);
  }
  // The earlier parts take the bytes from the top: "127.1" gives 1 + (127 << 24), which is
  // 127.0.0.1.
  std::uint64_t address = last;
  for (std::size_t index = 0; index < numbers.size(); ++index) {
    address += numbers[index] << (8 * (3 - index));
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

}  // namespace directory::ldap::url_parsing

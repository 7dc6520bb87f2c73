// Writes BER tag-length-value data with definite, minimal lengths, as LDAP requests need it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace directory::ldap {

// Identifier octets of the universal types LDAP uses. Context and application tags are built
// with the helpers below.
namespace ber_tag {
inline constexpr std::uint8_t boolean = 0x01;
inline constexpr std::uint8_t integer = 0x02;
inline constexpr std::uint8_t octet_string = 0x04;
inline constexpr std::uint8_t enumerated = 0x0a;
inline constexpr std::uint8_t sequence = 0x30;
inline constexpr std::uint8_t set = 0x31;

inline constexpr std::uint8_t application(std::uint8_t number) { return static_cast<std::uint8_t>(0x40 | number); }
inline constexpr std::uint8_t application_constructed(std::uint8_t number) {
  return static_cast<std::uint8_t>(0x60 | number);
}
inline constexpr std::uint8_t context(std::uint8_t number) { return static_cast<std::uint8_t>(0x80 | number); }
inline constexpr std::uint8_t context_constructed(std::uint8_t number) {
  return static_cast<std::uint8_t>(0xa0 | number);
}
}  // namespace ber_tag

class BerWriter {
 public:
  // Where a constructed element began, for end().
  struct Open {
    std::size_t length_at;
  };

  BerWriter() { bytes_.reserve(typical_message_size); }

  void write_boolean(std::uint8_t tag, bool value);
  void write_integer(std::uint8_t tag, std::int64_t value);
  void write_octet_string(std::uint8_t tag, std::string_view value);

  // A constructed element: begin() writes its tag, end() its length once the content is known.
  // Elements nest; each begin() needs its own end(), innermost first.
  Open begin(std::uint8_t tag);
  void end(Open open);

  const std::vector<std::byte>& bytes() const& { return bytes_; }
  std::vector<std::byte> take() && { return std::move(bytes_); }

 private:
  // Room for a whole search request of ordinary size, so that writing one does not grow the
  // buffer step by step.
  static constexpr std::size_t typical_message_size = 256;

  void write_header(std::uint8_t tag, std::size_t length);
  std::vector<std::byte> bytes_;
};

}  // namespace directory::ldap

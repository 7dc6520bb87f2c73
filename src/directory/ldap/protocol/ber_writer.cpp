/*
 * Appends tag, length and content octets to one growing byte vector. A primitive value's size is
 * known beforehand, so its header goes out first and the content follows. A constructed element
 * gets a one-octet placeholder from begin(), which end() replaces with the real length. Widening
 * that length shifts only the bytes behind it, so closing innermost first keeps the positions held
 * by outer elements valid.
 */
#include "directory/ldap/protocol/ber_writer.h"

#include <algorithm>
#include <array>
#include <utility>

namespace directory::ldap {

namespace {

// The length octets in their shortest form: one octet below 128, else 0x80 | count followed by
// the big-endian length without leading zero octets.
struct LengthOctets {
  // One leading octet plus one for each octet of a size_t, so no length can overrun the array.
  std::array<std::byte, 1 + sizeof(std::size_t)> octets{};
  std::size_t size = 0;
};

LengthOctets length_octets(std::size_t length) {
  LengthOctets result;
  if (length < 0x80) {
    result.octets[0] = static_cast<std::byte>(length);
    result.size = 1;
    return result;
  }
  std::size_t count = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) ++count;
  result.octets[0] = static_cast<std::byte>(0x80 | count);
  for (std::size_t i = 0; i < count; ++i) {
    // Fills from the back, lowest octet first: 300 is 0x012c, so count is 2 and the octets become
    // 0x82 0x01 0x2c.
    result.octets[count - i] = static_cast<std::byte>((length >> (8 * i)) & 0xff);
  }
  result.size = count + 1;
  return result;
}

}  // namespace

void BerWriter::write_header(std::uint8_t tag, std::size_t length) {
  bytes_.push_back(static_cast<std::byte>(tag));
  const LengthOctets octets = length_octets(length);
  bytes_.insert(bytes_.end(), octets.octets.begin(), octets.octets.begin() + static_cast<std::ptrdiff_t>(octets.size));
}

void BerWriter::write_boolean(std::uint8_t tag, bool value) {
  write_header(tag, 1);
  bytes_.push_back(value ? std::byte{0xff} : std::byte{0x00});
}

void BerWriter::write_integer(std::uint8_t tag, std::int64_t value) {
  // Two's complement, dropping leading octets that only repeat the sign bit.
  const auto bits = static_cast<std::uint64_t>(value);
  // The loop stops at one octet, so 0 still gets content. 128 keeps two octets, 0x00 0x80, because
  // 0x80 alone would read as -128.
  std::size_t count = 8;
  while (count > 1) {
    const auto top = static_cast<std::uint8_t>(bits >> (8 * (count - 1)));
    const auto next_sign = static_cast<std::uint8_t>((bits >> (8 * (count - 2) + 7)) & 1);
    if ((top == 0x00 && next_sign == 0) || (top == 0xff && next_sign == 1)) {
      --count;
    } else {
      break;
    }
  }
  write_header(tag, count);
  for (std::size_t i = count; i > 0; --i) {
    bytes_.push_back(static_cast<std::byte>((bits >> (8 * (i - 1))) & 0xff));
  }
}

void BerWriter::write_octet_string(std::uint8_t tag, std::string_view value) {
  write_header(tag, value.size());
  const auto* data = reinterpret_cast<const std::byte*>(value.data());
  bytes_.insert(bytes_.end(), data, data + value.size());
}

BerWriter::Open BerWriter::begin(std::uint8_t tag) {
  bytes_.push_back(static_cast<std::byte>(tag));
  // One length octet is reserved; end() widens it when the content turns out longer.
  bytes_.push_back(std::byte{0});
  // An index, not a pointer or iterator, because later writes may reallocate the vector.
  return Open{bytes_.size() - 1};
}

void BerWriter::end(Open open) {
  const std::size_t content = bytes_.size() - open.length_at - 1;
  const LengthOctets octets = length_octets(content);
  const auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(open.length_at);
  if (octets.size > 1) {
    // Makes room by shifting the content: 200 bytes need 0x81 0xc8, so one octet is inserted. The
    // insert invalidates `at`, which is why the copy below starts from bytes_.begin() again.
    bytes_.insert(at + 1, octets.size - 1, std::byte{0});
  }
  std::copy(octets.octets.begin(), octets.octets.begin() + static_cast<std::ptrdiff_t>(octets.size),
            bytes_.begin() + static_cast<std::ptrdiff_t>(open.length_at));
}

}  // namespace directory::ldap

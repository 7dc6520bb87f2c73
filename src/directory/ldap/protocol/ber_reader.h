// Reads BER tag-length-value data in place, checking every length against the bytes present.
// Nothing is allocated from a length field; a reader only ever narrows the span it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace directory::ldap {

struct BerError {
  std::string_view reason;  // a static text, so that failing costs no allocation
};

struct BerHeader {
  std::uint8_t tag = 0;
  std::size_t header_size = 0;     // identifier and length octets
  std::size_t content_length = 0;  // as the length octets say; not yet checked against the data
};

// The identifier and length octets at the start of `data`. NeedMore when they are cut short;
// Malformed for a high-number tag, an indefinite length or a length of more than four octets.
struct HeaderParse {
  enum class Status : std::uint8_t { Complete, NeedMore, Malformed } status;
  BerHeader header;
  std::string_view reason;  // for Malformed
};
HeaderParse parse_header(std::span<const std::byte> data);

class BerReader {
 public:
  // Deeper nesting than any LDAP message has; it bounds the work an adversarial input can cause.
  static constexpr unsigned max_depth = 16;

  explicit BerReader(std::span<const std::byte> data) : data_(data) {}
  // A reader only borrows its bytes, so it must not be made from a temporary buffer.
  explicit BerReader(std::vector<std::byte>&&) = delete;

  bool at_end() const { return data_.empty(); }
  // The identifier octet of the next element, if there is one.
  std::optional<std::uint8_t> peek_tag() const;

  // The content octets of the next element, which must carry `tag`.
  std::expected<std::span<const std::byte>, BerError> read_element(std::uint8_t tag);
  // A reader over the content of the next element, which must carry `tag`.
  std::expected<BerReader, BerError> read_constructed(std::uint8_t tag);
  std::expected<std::int64_t, BerError> read_integer(std::uint8_t tag);
  std::expected<std::string, BerError> read_octet_string(std::uint8_t tag);
  // How many whole elements follow, counted from their headers alone: sizes a container from
  // the bytes actually present. Counting stops at the first bad header.
  std::size_t count_elements() const;
  // Steps over the next element, whatever it is.
  std::expected<void, BerError> skip();

 private:
  BerReader(std::span<const std::byte> data, unsigned depth) : data_(data), depth_(depth) {}
  std::expected<BerHeader, BerError> next_header() const;

  std::span<const std::byte> data_;
  unsigned depth_ = 0;
};

}  // namespace directory::ldap

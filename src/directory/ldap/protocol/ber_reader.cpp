/*
 * Decodes BER elements from a span of bytes. parse_header accepts a buffer that may still be
 * growing, while BerReader works on data that must already be whole, so next_header turns an
 * incomplete header or content into an error. The read methods and skip get their bounds from
 * next_header and only then move data_ past the element.
 */
#include "directory/ldap/protocol/ber_reader.h"

namespace directory::ldap {

namespace {

std::uint8_t octet(std::span<const std::byte> data, std::size_t index) {
  return std::to_integer<std::uint8_t>(data[index]);
}

std::unexpected<BerError> fail(std::string_view reason) { return std::unexpected(BerError{reason}); }

}  // namespace

// Complete speaks for the header alone: the content may still be partly absent, so a caller has to
// compare content_length with what it holds.
HeaderParse parse_header(std::span<const std::byte> data) {
  using Status = HeaderParse::Status;
  if (data.empty()) return {Status::NeedMore, {}, {}};
  const std::uint8_t tag = octet(data, 0);
  // LDAP uses no tag number above 30, so the high-number form is never legitimate.
  if ((tag & 0x1f) == 0x1f) return {Status::Malformed, {}, "multi-byte tag"};
  if (data.size() < 2) return {Status::NeedMore, {}, {}};

  const std::uint8_t first = octet(data, 1);
  if (first < 0x80) return {Status::Complete, {tag, 2, first}, {}};
  if (first == 0x80) return {Status::Malformed, {}, "indefinite length"};
  const std::size_t count = first & 0x7fu;
  // Four octets at most also keep the shifts below within 32 bits.
  if (count > 4) return {Status::Malformed, {}, "length of more than four octets"};
  if (data.size() < 2 + count) return {Status::NeedMore, {}, {}};
  // Lengths in a longer form than needed are valid BER, and some servers always send four
  // length octets, so they are read like any other.
  std::size_t length = 0;
  // Most significant octet first: 30 82 01 02 has count 2, giving header size 4 and length 0x0102,
  // or 258.
  for (std::size_t i = 0; i < count; ++i) length = (length << 8) | octet(data, 2 + i);
  return {Status::Complete, {tag, 2 + count, length}, {}};
}

std::optional<std::uint8_t> BerReader::peek_tag() const {
  if (data_.empty()) return std::nullopt;
  return octet(data_, 0);
}

std::expected<BerHeader, BerError> BerReader::next_header() const {
  // Most elements of a message are short: a low tag and a one-octet length.
  if (data_.size() >= 2) {
    const std::uint8_t tag = octet(data_, 0);
    const std::uint8_t length = octet(data_, 1);
    // Long lengths and multi-byte tags go on to parse_header, which decodes them or names the
    // reason for refusal.
    if (length < 0x80 && (tag & 0x1f) != 0x1f) {
      if (length > data_.size() - 2) return fail("truncated element");
      return BerHeader{tag, 2, length};
    }
  }
  const HeaderParse parsed = parse_header(data_);
  switch (parsed.status) {
    case HeaderParse::Status::Complete:
      break;
    case HeaderParse::Status::NeedMore:
      return fail(data_.empty() ? "missing element" : "truncated element header");
    case HeaderParse::Status::Malformed:
      return fail(parsed.reason);
  }
  // Complete guarantees that header_size octets are present, so the subtraction cannot wrap.
  if (parsed.header.content_length > data_.size() - parsed.header.header_size) return fail("truncated element");
  return parsed.header;
}

std::expected<std::span<const std::byte>, BerError> BerReader::read_element(std::uint8_t tag) {
  const auto header = next_header();
  if (!header) return std::unexpected(header.error());
  // A mismatch leaves data_ where it was, so the same element can still be read with another tag.
  if (header->tag != tag) return fail("unexpected tag");
  const auto content = data_.subspan(header->header_size, header->content_length);
  data_ = data_.subspan(header->header_size + header->content_length);
  return content;
}

std::expected<BerReader, BerError> BerReader::read_constructed(std::uint8_t tag) {
  // Each nested reader is one level deeper than its parent, which bounds the nesting that input
  // can cause. The parent itself moves past the whole element.
  if (depth_ >= max_depth) return fail("nesting too deep");
  const auto content = read_element(tag);
  if (!content) return std::unexpected(content.error());
  return BerReader(*content, depth_ + 1);
}

// The size checks come after read_element, so an empty or oversized integer has already been
// consumed when they fail.
std::expected<std::int64_t, BerError> BerReader::read_integer(std::uint8_t tag) {
  const auto content = read_element(tag);
  if (!content) return std::unexpected(content.error());
  if (content->empty()) return fail("empty integer");
  if (content->size() > sizeof(std::int64_t)) return fail("integer too large");
  // Sign-extend from the first octet, then shift in the rest.
  std::uint64_t bits = (octet(*content, 0) & 0x80) != 0 ? ~std::uint64_t{0} : 0;
  // FF 7F starts from all ones and ends as -129; 00 80 starts from zero and gives 128.
  for (const std::byte b : *content) bits = (bits << 8) | std::to_integer<std::uint8_t>(b);
  return static_cast<std::int64_t>(bits);
}

std::expected<std::string, BerError> BerReader::read_octet_string(std::uint8_t tag) {
  const auto content = read_element(tag);
  if (!content) return std::unexpected(content.error());
  return std::string(reinterpret_cast<const char*>(content->data()), content->size());
}

std::size_t BerReader::count_elements() const {
  std::size_t count = 0;
  // Walks a copy, so this reader does not move. A malformed element ends the count without being
  // included, and no error is reported.
  for (BerReader rest = *this; !rest.at_end() && rest.skip(); ++count) {
  }
  return count;
}

std::expected<void, BerError> BerReader::skip() {
  const auto header = next_header();
  if (!header) return std::unexpected(header.error());
  data_ = data_.subspan(header->header_size + header->content_length);
  return {};
}

}  // namespace directory::ldap

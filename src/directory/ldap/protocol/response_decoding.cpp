// Cutting messages out of the receive buffer and decoding the responses.
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "directory/ldap/protocol/ber_reader.h"
#include "directory/ldap/protocol/messages.h"
#include "directory/ldap/protocol/protocol_tags.h"

namespace directory::ldap {

namespace {

// Context tags have meaning only inside their enclosing element. Number 0 is the name within an
// intermediate response, while its constructed form, protocol_tag::controls, follows the operation
// in the envelope.
constexpr std::uint8_t referral_tag = ber_tag::context_constructed(3);
constexpr std::uint8_t server_sasl_credentials_tag = ber_tag::context(7);
constexpr std::uint8_t response_name_tag = ber_tag::context(10);
constexpr std::uint8_t response_value_tag = ber_tag::context(11);
constexpr std::uint8_t intermediate_name_tag = ber_tag::context(0);
constexpr std::uint8_t intermediate_value_tag = ber_tag::context(1);

template <class T>
using Decoded = std::expected<T, BerError>;

std::unexpected<BerError> fail(std::string_view reason) { return std::unexpected(BerError{reason}); }

// Called once the last known field has been read, so an element that is unknown, repeated or out
// of order is an error. In an ExtendedResponse with the value ahead of the name, for example, the
// name is taken as absent, the value is read, and the name left over fails here.
Decoded<void> expect_end(const BerReader& reader) {
  if (!reader.at_end()) return fail("unexpected trailing element");
  return {};
}

// Looks at the next tag without consuming it, so on a mismatch, or at the end of the content, the
// reader stays put for the next field. An absent element gives nullopt and one of length zero
// gives an empty string, a difference the message structs keep.
Decoded<std::optional<std::string>> read_optional_octet_string(BerReader& reader, std::uint8_t tag) {
  if (reader.peek_tag() != tag) return std::optional<std::string>{};
  auto value = reader.read_octet_string(tag);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

// The components of an LDAPResult, which every result-carrying response starts with. The
// referral is not followed, so it is only stepped over.
Decoded<LdapResult> read_result(BerReader& reader) {
  LdapResult result;
  const auto code = reader.read_integer(ber_tag::enumerated);
  if (!code) return std::unexpected(code.error());
  // The range is checked before the cast because a negative code would otherwise wrap: -1 would
  // turn into 4294967295.
  if (*code < 0 || *code > std::numeric_limits<std::uint32_t>::max()) return fail("result code out of range");
  result.code = static_cast<std::uint32_t>(*code);
  auto matched_dn = reader.read_octet_string(ber_tag::octet_string);
  if (!matched_dn) return std::unexpected(matched_dn.error());
  result.matched_dn = std::move(*matched_dn);
  auto message = reader.read_octet_string(ber_tag::octet_string);
  if (!message) return std::unexpected(message.error());
  result.diagnostic_message = std::move(*message);
  // The referral sits between the diagnostic message and the fields of the response itself. Left
  // unread, it would hide those fields from the optional reads that follow and then fail
  // expect_end.
  if (reader.peek_tag() == referral_tag) {
    if (auto skipped = reader.skip(); !skipped) return std::unexpected(skipped.error());
  }
  return result;
}

// The credentials are read whatever the result code says; judging the code is left to whoever
// receives the response.
Decoded<BindResponse> read_bind_response(BerReader& reader) {
  BindResponse response;
  auto result = read_result(reader);
  if (!result) return std::unexpected(result.error());
  response.result = std::move(*result);
  auto credentials = read_optional_octet_string(reader, server_sasl_credentials_tag);
  if (!credentials) return std::unexpected(credentials.error());
  response.server_sasl_credentials = std::move(*credentials);
  if (auto end = expect_end(reader); !end) return std::unexpected(end.error());
  return response;
}

// Name and value are independent of each other, but the reads must keep this order, since each one
// looks only at the next element.
Decoded<ExtendedResponse> read_extended_response(BerReader& reader) {
  ExtendedResponse response;
  auto result = read_result(reader);
  if (!result) return std::unexpected(result.error());
  response.result = std::move(*result);
  auto name = read_optional_octet_string(reader, response_name_tag);
  if (!name) return std::unexpected(name.error());
  response.name = std::move(*name);
  auto value = read_optional_octet_string(reader, response_value_tag);
  if (!value) return std::unexpected(value.error());
  response.value = std::move(*value);
  if (auto end = expect_end(reader); !end) return std::unexpected(end.error());
  return response;
}

// The attribute gets a reader of its own, so the end check below covers just this sequence, while
// the caller's reader has already moved on to the next attribute.
Decoded<PartialAttribute> read_partial_attribute(BerReader& reader) {
  auto sequence = reader.read_constructed(ber_tag::sequence);
  if (!sequence) return std::unexpected(sequence.error());
  PartialAttribute attribute;
  auto description = sequence->read_octet_string(ber_tag::octet_string);
  if (!description) return std::unexpected(description.error());
  attribute.description = std::move(*description);
  auto values = sequence->read_constructed(ber_tag::set);
  if (!values) return std::unexpected(values.error());
  // The count only sizes the vector. The loop runs to the end of the set, so an empty set gives an
  // attribute with a description and no values.
  attribute.values.reserve(values->count_elements());
  while (!values->at_end()) {
    auto value = values->read_octet_string(ber_tag::octet_string);
    if (!value) return std::unexpected(value.error());
    attribute.values.push_back(std::move(*value));
  }
  if (auto end = expect_end(*sequence); !end) return std::unexpected(end.error());
  return attribute;
}

// Unlike the values of an attribute, the elements here are sequences, and the first one that fails
// to decode discards the whole entry: a caller never sees an entry with some attributes missing.
// An empty attribute list is accepted.
Decoded<SearchResultEntry> read_search_result_entry(BerReader& reader) {
  SearchResultEntry entry;
  auto dn = reader.read_octet_string(ber_tag::octet_string);
  if (!dn) return std::unexpected(dn.error());
  entry.dn = std::move(*dn);
  auto attributes = reader.read_constructed(ber_tag::sequence);
  if (!attributes) return std::unexpected(attributes.error());
  entry.attributes.reserve(attributes->count_elements());
  while (!attributes->at_end()) {
    auto attribute = read_partial_attribute(*attributes);
    if (!attribute) return std::unexpected(attribute.error());
    entry.attributes.push_back(std::move(*attribute));
  }
  if (auto end = expect_end(reader); !end) return std::unexpected(end.error());
  return entry;
}

Decoded<SearchResultReference> read_search_result_reference(BerReader& reader) {
  SearchResultReference reference;
  // The loop alone would accept empty content and return a reference to nowhere, so at least one
  // URI is demanded first.
  if (reader.at_end()) return fail("no URI");
  while (!reader.at_end()) {
    auto uri = reader.read_octet_string(ber_tag::octet_string);
    if (!uri) return std::unexpected(uri.error());
    reference.uris.push_back(std::move(*uri));
  }
  return reference;
}

// Has no fields beyond the shared result, so anything after the optional referral is an error.
Decoded<SearchResultDone> read_search_result_done(BerReader& reader) {
  auto result = read_result(reader);
  if (!result) return std::unexpected(result.error());
  if (auto end = expect_end(reader); !end) return std::unexpected(end.error());
  return SearchResultDone{std::move(*result)};
}

// Carries no LDAPResult, and both fields are optional, so empty content decodes to a response with
// neither.
Decoded<IntermediateResponse> read_intermediate_response(BerReader& reader) {
  IntermediateResponse response;
  auto name = read_optional_octet_string(reader, intermediate_name_tag);
  if (!name) return std::unexpected(name.error());
  response.name = std::move(*name);
  auto value = read_optional_octet_string(reader, intermediate_value_tag);
  if (!value) return std::unexpected(value.error());
  response.value = std::move(*value);
  if (auto end = expect_end(reader); !end) return std::unexpected(end.error());
  return response;
}

// Reads the operation `tag` names with `read`, as one alternative of the response.
template <class Read>
std::expected<ResponseOp, DecodeError> read_op(BerReader& envelope, std::uint8_t tag, std::string_view name,
                                               Read read) {
  // Puts the operation's name in front of the BER reason, giving texts such as
  // "SearchResultReference: no URI".
  auto failed = [name](BerError error) { return std::unexpected(DecodeError{fmt::format("{}: {}", name, error.reason)}); };
  auto content = envelope.read_constructed(tag);
  if (!content) return failed(content.error());
  // The reader passed on is bounded by the operation's own content. That lets each read function
  // insist on reaching the end, although controls may still follow the operation in the envelope.
  auto op = read(*content);
  if (!op) return failed(op.error());
  return ResponseOp(std::move(*op));
}

// Only peeks at the tag, because read_op consumes the element itself and checks the tag again as
// it does so. A new response type needs a case here, a read function and a ResponseOp alternative.
std::expected<ResponseOp, DecodeError> read_response_op(BerReader& envelope) {
  const auto tag = envelope.peek_tag();
  if (!tag) return std::unexpected(DecodeError{"LDAPMessage: no protocol operation"});
  switch (*tag) {
    case protocol_tag::bind_response:
      return read_op(envelope, *tag, "BindResponse", read_bind_response);
    case protocol_tag::search_result_entry:
      return read_op(envelope, *tag, "SearchResultEntry", read_search_result_entry);
    case protocol_tag::search_result_done:
      return read_op(envelope, *tag, "SearchResultDone", read_search_result_done);
    case protocol_tag::search_result_reference:
      return read_op(envelope, *tag, "SearchResultReference", read_search_result_reference);
    case protocol_tag::extended_response:
      return read_op(envelope, *tag, "ExtendedResponse", read_extended_response);
    case protocol_tag::intermediate_response:
      return read_op(envelope, *tag, "IntermediateResponse", read_intermediate_response);
    default:
      // Request tags end up here as well, since a server has no business sending them:
      // bind_request is reported as 0x60.
      return std::unexpected(DecodeError{fmt::format("LDAPMessage: unknown protocol operation 0x{:02x}", *tag)});
  }
}

// For faults in the wrapping itself: the outer sequence, the message id, the controls or stray
// data. Faults inside an operation are labelled by read_op instead.
std::unexpected<DecodeError> envelope_error(BerError error) {
  return std::unexpected(DecodeError{fmt::format("LDAPMessage: {}", error.reason)});
}

}  // namespace

MessageFrame frame_message(std::span<const std::byte> buffer) {
  using Status = MessageFrame::Status;
  // Checked before the header is parsed, so a peer that does not speak LDAP is refused on its
  // first byte instead of being read from until a length is complete. An empty buffer has no byte
  // to judge and goes on to the parser.
  if (!buffer.empty() && buffer[0] != std::byte{ber_tag::sequence}) return {Status::Malformed, 0, "not a SEQUENCE"};
  const HeaderParse parsed = parse_header(buffer);
  switch (parsed.status) {
    case HeaderParse::Status::NeedMore:
      // Size 0 says that the total is not known yet, only that more bytes are needed.
      return {Status::NeedMore, 0, {}};
    case HeaderParse::Status::Malformed:
      return {Status::Malformed, 0, parsed.reason};
    case HeaderParse::Status::Complete:
      break;
  }
  // With a 2-byte header announcing 12 bytes of content the size is 14. A buffer of 10 bytes then
  // gives NeedMore with 14, and one of 20 gives Complete with 14, the other 6 belonging to the
  // next message.
  const std::size_t size = parsed.header.header_size + parsed.header.content_length;
  return {size > buffer.size() ? Status::NeedMore : Status::Complete, size, {}};
}

std::expected<ResponseMessage, DecodeError> decode_response(std::span<const std::byte> message) {
  BerReader outer(message);
  auto envelope = outer.read_constructed(ber_tag::sequence);
  if (!envelope) return envelope_error(envelope.error());
  // The span must end where the message does, so a caller passes the first size bytes of its
  // buffer, not all that it has received.
  if (!outer.at_end()) return envelope_error({"trailing data after the message"});

  const auto id = envelope->read_integer(ber_tag::integer);
  if (!id) return envelope_error(id.error());
  // Zero is let through because unsolicited notifications use it. The upper bound, 2147483647,
  // makes the narrowing cast at the end exact.
  if (*id < 0 || *id > std::numeric_limits<std::int32_t>::max()) return envelope_error({"message ID out of range"});

  auto op = read_response_op(*envelope);
  if (!op) return std::unexpected(std::move(op.error()));
  // Response controls are of no use to this client.
  if (envelope->peek_tag() == protocol_tag::controls) {
    // Stepping over the controls without decoding them leaves the envelope at its end, which the
    // next check requires.
    if (auto skipped = envelope->skip(); !skipped) return envelope_error(skipped.error());
  }
  if (!envelope->at_end()) return envelope_error({"trailing data inside the message"});
  return ResponseMessage{static_cast<std::int32_t>(*id), std::move(*op)};
}

std::string display_text(const DecodeError& error) { return fmt::format("malformed LDAP message: {}", error.reason); }

}  // namespace directory::ldap

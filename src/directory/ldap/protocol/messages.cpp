// The request encoders.
#include "directory/ldap/protocol/messages.h"

#include "directory/ldap/protocol/ber_writer.h"
#include "directory/ldap/protocol/protocol_tags.h"

namespace directory::ldap {

namespace {

constexpr std::int64_t protocol_version = 3;
// Constructed, because the SASL choice holds elements of its own: the mechanism and, if present,
// the credentials.
constexpr std::uint8_t sasl_credentials_tag = ber_tag::context_constructed(3);
constexpr std::uint8_t request_name_tag = ber_tag::context(0);
constexpr std::uint8_t request_value_tag = ber_tag::context(1);
constexpr std::int64_t never_deref_aliases = 0;

// The LDAPMessage envelope is opened here and closed by finish().
BerWriter::Open start_message(BerWriter& writer, std::int32_t message_id) {
  // The message ID goes inside the envelope as its first element, and the operation must follow
  // it. For ID 1 the integer is 0x02 0x01 0x01.
  const auto open = writer.begin(ber_tag::sequence);
  writer.write_integer(ber_tag::integer, message_id);
  return open;
}

// Takes the writer as an rvalue because take() moves its buffer out, so the writer must not be
// used afterwards. Every inner element has to be closed before this call, as the envelope's length
// covers all that was written since start_message().
Bytes finish(BerWriter&& writer, BerWriter::Open message) {
  writer.end(message);
  return std::move(writer).take();
}

}  // namespace

// Three elements nest here: the envelope, the bind operation and the SASL credentials. They are
// closed in reverse order, since each end() counts everything up to the current end of the buffer
// as its content.
Bytes encode_bind_request(std::int32_t message_id, const BindRequest& request) {
  BerWriter writer;
  const auto message = start_message(writer, message_id);
  const auto op = writer.begin(protocol_tag::bind_request);
  writer.write_integer(ber_tag::integer, protocol_version);
  writer.write_octet_string(ber_tag::octet_string, request.name);
  const auto sasl = writer.begin(sasl_credentials_tag);
  writer.write_octet_string(ber_tag::octet_string, request.sasl.mechanism);
  // Absent credentials leave the element out altogether, whereas present but empty ones are
  // written as an octet string of length zero.
  if (request.sasl.credentials) writer.write_octet_string(ber_tag::octet_string, *request.sasl.credentials);
  writer.end(sasl);
  writer.end(op);
  return finish(std::move(writer), message);
}

Bytes encode_extended_request(std::int32_t message_id, const ExtendedRequest& request) {
  BerWriter writer;
  const auto message = start_message(writer, message_id);
  const auto op = writer.begin(protocol_tag::extended_request);
  writer.write_octet_string(request_name_tag, request.name);
  // The value is optional in the same way: without one, the operation holds only the name.
  if (request.value) writer.write_octet_string(request_value_tag, *request.value);
  writer.end(op);
  return finish(std::move(writer), message);
}

std::expected<Bytes, FilterParseError> encode_search_request(std::int32_t message_id, const SearchRequest& request) {
  BerWriter writer;
  const auto message = start_message(writer, message_id);
  const auto op = writer.begin(protocol_tag::search_request);
  writer.write_octet_string(ber_tag::octet_string, request.base);
  // The enumerator's number goes onto the wire as it is, so renumbering the scope type would
  // change the request.
  writer.write_integer(ber_tag::enumerated, static_cast<std::int64_t>(request.scope));
  writer.write_integer(ber_tag::enumerated, never_deref_aliases);
  writer.write_integer(ber_tag::integer, 0);  // sizeLimit: none
  writer.write_integer(ber_tag::integer, 0);  // timeLimit: none
  writer.write_boolean(ber_tag::boolean, false);  // typesOnly
  // An early return drops the local writer with its unfinished elements, so the caller gets the
  // error and no partial message.
  if (auto written = write_filter(writer, request.filter); !written) return std::unexpected(written.error());
  const auto attributes = writer.begin(ber_tag::sequence);
  // The sequence is written even when no attributes are asked for, and is then just 0x30 0x00.
  for (const auto& attribute : request.attributes) writer.write_octet_string(ber_tag::octet_string, attribute);
  writer.end(attributes);
  writer.end(op);
  return finish(std::move(writer), message);
}

}  // namespace directory::ldap

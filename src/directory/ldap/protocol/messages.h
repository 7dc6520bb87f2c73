// The LDAPv3 messages this client speaks (RFC 4511), as plain values with their encoders and
// decoder. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "directory/ldap/protocol/filter.h"
#include "directory/ldap/protocol/result.h"

namespace directory::ldap {

// An encoded message. Octet strings inside the message structs are held in std::string: they
// are bytes, not necessarily UTF-8.
using Bytes = std::vector<std::byte>;

enum class SearchScope : std::uint8_t { BaseObject = 0, SingleLevel = 1, WholeSubtree = 2 };

struct SaslCredentials {
  std::string mechanism;
  std::optional<std::string> credentials;  // present-and-empty differs from absent
};

struct BindRequest {
  std::string name;
  SaslCredentials sasl;
};

struct BindResponse {
  LdapResult result;
  std::optional<std::string> server_sasl_credentials;
};

struct ExtendedRequest {
  std::string name;
  std::optional<std::string> value;
};

struct ExtendedResponse {
  LdapResult result;
  std::optional<std::string> name;
  std::optional<std::string> value;
};

struct SearchRequest {
  std::string base;
  SearchScope scope = SearchScope::BaseObject;
  std::string filter;  // RFC 4515 string form
  std::vector<std::string> attributes;
};

struct PartialAttribute {
  std::string description;
  std::vector<std::string> values;
};

struct SearchResultEntry {
  std::string dn;
  std::vector<PartialAttribute> attributes;
};

struct SearchResultReference {
  std::vector<std::string> uris;
};

struct SearchResultDone {
  LdapResult result;
};

struct IntermediateResponse {
  std::optional<std::string> name;
  std::optional<std::string> value;
};

using ResponseOp = std::variant<BindResponse, ExtendedResponse, SearchResultEntry, SearchResultReference,
                                SearchResultDone, IntermediateResponse>;

struct ResponseMessage {
  std::int32_t message_id = 0;  // 0 is an unsolicited notification
  ResponseOp op;
};

// The OID of the notice of disconnection (RFC 4511 section 4.4.1).
inline constexpr std::string_view notice_of_disconnection_oid = "1.3.6.1.4.1.1466.20036";

Bytes encode_bind_request(std::int32_t message_id, const BindRequest& request);
Bytes encode_extended_request(std::int32_t message_id, const ExtendedRequest& request);

// Fails only when the filter text is not RFC 4515.
std::expected<Bytes, FilterParseError> encode_search_request(std::int32_t message_id, const SearchRequest& request);

// How much of a receive buffer forms the first whole message, judged from its header alone, so
// it is cheap to call after every read. A partial message needs more bytes; a malformed header
// can never become a message.
struct MessageFrame {
  enum class Status : std::uint8_t { Complete, NeedMore, Malformed } status;
  // Bytes of the whole message when Complete, and when NeedMore once the header is there (0 before).
  std::size_t size = 0;
  std::string_view reason;  // what is wrong when Malformed; a static text
};
MessageFrame frame_message(std::span<const std::byte> buffer);

struct DecodeError {
  std::string reason;
};
// "malformed LDAP message: {reason}".
std::string display_text(const DecodeError& error);
// Decodes exactly one whole message as cut out by frame_message. The result owns its strings;
// the buffer may be reused as soon as this returns.
std::expected<ResponseMessage, DecodeError> decode_response(std::span<const std::byte> message);

}  // namespace directory::ldap

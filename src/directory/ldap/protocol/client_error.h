// The LDAP client's own failure kinds and their display texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "directory/ldap/protocol/result.h"

namespace directory::ldap {

struct LdapClientError {
  enum class Kind : std::uint8_t {
    Url,               // "url parse error: {detail}"
    UnknownScheme,     // "unknown LDAP URL scheme: {detail}"
    EmptySocketPath,   // "empty Unix domain socket path"
    PortInSocketPath,  // "the port must be empty in the ldapi scheme"
    Io,                // "I/O error: {detail}"
    Tls,               // "native TLS error: {detail}"
    Result,            // "LDAP operation result: {rendered result}"
    Send,              // "op send error: channel closed[: {cause}]"
    Receive,           // "result recv error: channel closed[: {cause}]"
    Filter,            // "filter parse error"
    EndOfStream,       // "premature end of search stream[: {cause}]"
    Exception,         // "the connection driver stopped on an exception: {detail}"
  };

  // What the server's bytes broke, for the Io failures that say so; callers and tests tell the
  // violations apart by this, not by their texts.
  enum class Violation : std::uint8_t {
    None,
    Malformed,         // no LDAP message can start or continue like this
    Undecodable,       // a whole message whose contents do not decode
    Misfit,            // a reply of a type its request cannot have
    UnknownMessageId,  // a reply to no request
    OverLimit,         // a message larger than the connection allows
  };

  Kind kind;
  std::string detail;  // inner text of Url, UnknownScheme, Io, Tls and Exception
  LdapResult result;   // the server's answer, for Result
  Violation violation = Violation::None;
  // The failure that ended the driver, for the requests it refused because of it (Send, Receive,
  // EndOfStream): kept whole, its text follows theirs. Null when the driver ended because the
  // handle let go. Shared, since every request the driver refuses carries the same one.
  std::shared_ptr<const LdapClientError> cause = nullptr;

  static LdapClientError of(Kind kind, std::string detail = {}) { return {kind, std::move(detail), {}}; }
  static LdapClientError rejected(LdapResult result) { return {Kind::Result, {}, std::move(result)}; }
  // A request the driver refuses, since it ended because of `cause`.
  static LdapClientError refused(Kind kind, std::shared_ptr<const LdapClientError> cause) {
    LdapClientError error = of(kind);
    error.cause = std::move(cause);
    return error;
  }
  // The server's bytes make no sense here: "I/O error: invalid data: {reason}".
  static LdapClientError invalid_data(Violation violation, std::string_view reason);
  // A request waited `limit` without a byte from the server: "I/O error: no data from the server
  // for {limit in seconds} s".
  static LdapClientError no_data_for(std::chrono::milliseconds limit);
  // The server sent, or began, a message larger than the connection takes: "I/O error: message
  // of {size} bytes from the server is over the limit of {limit} bytes".
  static LdapClientError message_over_limit(std::size_t size, std::size_t limit);
};

std::string display_text(const LdapClientError& error);

}  // namespace directory::ldap

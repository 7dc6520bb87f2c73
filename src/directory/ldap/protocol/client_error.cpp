#include "directory/ldap/protocol/client_error.h"

#include <fmt/format.h>

namespace directory::ldap {

namespace {

// The refusal's own text, then the failure that ended the driver, where there was one.
std::string refusal_text(std::string_view text, const LdapClientError& error) {
  if (!error.cause) {
    return std::string(text);
  }
  return fmt::format("{}: {}", text, display_text(*error.cause));
}

}  // namespace

LdapClientError LdapClientError::invalid_data(Violation violation, std::string_view reason) {
  LdapClientError error = of(Kind::Io, fmt::format("invalid data: {}", reason));
  error.violation = violation;
  return error;
}

LdapClientError LdapClientError::no_data_for(std::chrono::milliseconds limit) {
  // Seconds as a double keep the fraction: a limit of 1500 ms reads as 1.5 s rather than 1 s.
  return of(Kind::Io, fmt::format("no data from the server for {} s", std::chrono::duration<double>(limit).count()));
}

LdapClientError LdapClientError::message_over_limit(std::size_t size, std::size_t limit) {
  LdapClientError error =
      of(Kind::Io, fmt::format("message of {} bytes from the server is over the limit of {} bytes", size, limit));
  error.violation = Violation::OverLimit;
  return error;
}

std::string display_text(const LdapClientError& error) {
  using Kind = LdapClientError::Kind;
  switch (error.kind) {
    case Kind::Url: return fmt::format("url parse error: {}", error.detail);
    case Kind::UnknownScheme: return fmt::format("unknown LDAP URL scheme: {}", error.detail);
    case Kind::EmptySocketPath: return "empty Unix domain socket path";
    case Kind::PortInSocketPath: return "the port must be empty in the ldapi scheme";
    case Kind::Io: return fmt::format("I/O error: {}", error.detail);
    case Kind::Tls: return fmt::format("native TLS error: {}", error.detail);
    case Kind::Result: return fmt::format("LDAP operation result: {}", render_result(error.result));
    case Kind::Send: return refusal_text("op send error: channel closed", error);
    case Kind::Receive: return refusal_text("result recv error: channel closed", error);
    case Kind::Filter: return "filter parse error";
    case Kind::EndOfStream: return refusal_text("premature end of search stream", error);
    case Kind::Exception: return fmt::format("the connection driver stopped on an exception: {}", error.detail);
  }
  return "unknown LDAP client error";
}

}  // namespace directory::ldap

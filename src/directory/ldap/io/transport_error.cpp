#include "directory/ldap/io/transport_error.h"

#include <array>

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <openssl/err.h>

#include "directory/support/openssl_error.h"
#include "directory/support/os_error.h"

namespace directory::ldap {

std::string error_code_text(const std::error_code& error) {
  // asio reports OS errors in a category of its own.
  if (error.category() == asio::error::get_system_category() || error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  if (error.category() == asio::error::get_ssl_category()) {
    // asio keeps the packed code of the first error-queue entry.
    return openssl_error_code_text(static_cast<unsigned long>(error.value()));
  }
  return error.message();
}

LdapClientError io_failure(const std::error_code& error) {
  return LdapClientError::of(LdapClientError::Kind::Io, error_code_text(error));
}

}  // namespace directory::ldap

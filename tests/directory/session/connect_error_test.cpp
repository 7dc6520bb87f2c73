/*
 * Pins the display text of connection errors, variant by variant. Each table row pairs a
 * constructed error with the complete string expected from display_text, so the prefix a variant
 * adds and the text of the error nested in it are checked together.
 */
#include "directory/session/connect_error.h"

#include <gtest/gtest.h>

namespace directory {
namespace {

using Error = DirectoryConnectError;

// Wrapping can go two levels deep: for OpenLdapSettings the variant adds "Error retrieving
// OpenLDAP connect parameters: " and the settings error inside it adds "I/O error: ". An Io
// variant holding a plain message gets the second prefix alone.
TEST(DirectoryConnectErrorText, EachVariantWrapsItsInnerText) {
  const struct {
    Error error;
    const char* text;
  } cases[] = {
      {{Error::SettingsBuild{{"url"}}}, "Parameters builder error: `url` must be initialized"},
      {{Error::OpenLdapSettings{{"failed to read from file `/home/u/.ldaprc`: Is a directory (os error 21)"}}},
       "Error retrieving OpenLDAP connect parameters: I/O error: failed to read from file `/home/u/.ldaprc`: Is a "
       "directory (os error 21)"},
      {{Error::Io{"No such file or directory (os error 2)"}}, "I/O error: No such file or directory (os error 2)"},
      {{Error::OpenSsl{"error:05800074:x509 certificate routines::key values mismatch"}},
       "openssl error: error:05800074:x509 certificate routines::key values mismatch"},
      {{Error::Tls{"error:0480006C:PEM routines::no start line"}},
       "Native TLS error: error:0480006C:PEM routines::no start line"},
      {{Error::Ldap{ldap::LdapClientError::of(ldap::LdapClientError::Kind::UnknownScheme, "ftp")}},
       "ldap client Ldap error: unknown LDAP URL scheme: ftp"},
      {{Error::Ldap{ldap::LdapClientError::rejected({48, "", "SASL(-4): no mechanism available: "})}},
       "ldap client Ldap error: LDAP operation result: rc=48 (inappropriateAuthentication), dn: \"\", text: "
       "\"SASL(-4): no mechanism available: \""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(c.error), c.text);
  }
}

}  // namespace
}  // namespace directory

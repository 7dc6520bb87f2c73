// The LDAP client's connection against a real slapd: bind and Who am I? over each transport, a
// search, and each way the TLS handshake refuses a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <asio/ssl/context.hpp>

#include "../directory/ldap/io/io_harness.h"
#include "directory/ldap/io/connection.h"
#include "directory/ldap/io/tcp_connect.h"
#include "directory/ldap/io/tls_stream.h"
#include "testbed/testbed.h"

namespace directory::ldap {
namespace {

using test_support::IoHarness;
using testbed::Directory;
using testbed::Scenario;

// The tests run coroutines to completion on an IoHarness and turn what comes back, a value or an
// error, into text, so that one comparison covers success and refusal alike. Identity checks go
// through identity_over, which opens, binds and then asks for the identity on one connection.
// Tests of ordinary traffic use the shared directory, while those about server certificates start
// a directory per case, since the certificate is chosen by the start options.
constexpr const char* who_am_i_oid = "1.3.6.1.4.1.4203.1.11.3";

// Only one person is written here; the second that the search finds is the scenario's own
// uid=reader entry.
constexpr const char* two_people = R"(
dn: uid=jdoe,ou=people,{base}
objectClass: inetOrgPerson
uid: jdoe
cn: Jane Doe
sn: Doe
)";

// Built outside the co_await expressions: g++ 12 destroys brace-initialised aggregate temporaries
// there twice.
BindRequest external_bind() { return BindRequest{"", SaslCredentials{"EXTERNAL", std::string{}}}; }
ExtendedRequest who_am_i() { return ExtendedRequest{who_am_i_oid, std::nullopt}; }

// Trusts `ca` alone and offers the client certificate, when there is one.
std::shared_ptr<asio::ssl::context> client_tls(const std::filesystem::path& ca, const Scenario* client = nullptr) {
  // These calls take no error_code and therefore throw, so an unreadable file ends the test here
  // instead of showing up later as a handshake error.
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->load_verify_file(ca.string());
  if (client != nullptr) {
    // The certificate goes in before the key: OpenSSL then rejects a key that does not belong to
    // it.
    context->use_certificate_file(client->client_cert.string(), asio::ssl::context::pem);
    context->use_private_key_file(client->client_key.string(), asio::ssl::context::pem);
  }
  return context;
}

// Binds with SASL EXTERNAL and asks Who am I?: the identity, or the failure's text.
std::string identity_over(IoHarness& harness, const std::string& url, std::shared_ptr<asio::ssl::context> tls) {
  // The coroutine reaches its captures through the lambda, a temporary that ends with this
  // statement, so the awaitable must not be kept to run later.
  auto outcome = harness.run([&]() -> asio::awaitable<std::string> {
    auto connection = co_await Connection::open(url, tls, harness.worker_executor());
    if (!connection) {
      co_return display_text(connection.error());
    }
    auto bound = co_await connection->bind(external_bind());
    // Two failures are told apart: no response at all gives the error's text, while a response
    // with a result other than success gives the server's code, such as the rc=7 expected over
    // plain ldap.
    if (!bound || !bound->result.is_success()) {
      co_return bound ? render_result(bound->result) : display_text(bound.error());
    }
    auto identity = co_await connection->extended(who_am_i());
    // An absent value is kept apart from an empty one, which is how Who am I? reports an anonymous
    // identity.
    co_return identity ? identity->value.value_or("(no value)") : display_text(identity.error());
  }());
  return outcome.value_or("did not finish");
}

// The same for a URL with a host name, looked up where only localhost is known.
std::string identity_by_name(const std::string& url, const std::shared_ptr<asio::ssl::context>& tls) {
  // The harness is a local of the callback, so none of its work starts before the private name
  // service is in place or outlasts it.
  return testbed::with_private_name_service([&] {
    IoHarness harness;
    return identity_over(harness, url, tls);
  });
}

TEST(LdapConnection, BindsWithTheClientCertificateAndAsksWhoAmIOverEachTransport) {
  Directory& directory = Directory::shared();
  const Scenario& scenario = directory.scenario("connection", two_people);
  const std::string reader = "dn:" + scenario.reader_dn();
  IoHarness harness;
  const auto tls = client_tls(scenario.ca_cert, &scenario);
  // An IP address host is checked against the certificate's IP address, a name against its names.
  EXPECT_EQ(identity_over(harness, scenario.ldaps_url(), tls), reader);
  EXPECT_EQ(identity_by_name(scenario.ldaps_localhost_url(), tls), reader);
  // Over ldapi slapd takes the EXTERNAL identity from the peer's Unix credentials, not from a
  // certificate, so the mapping to the reader must exist before the bind below.
  directory.map_ldapi_peer_to(scenario.reader_dn());
  EXPECT_EQ(identity_over(harness, scenario.ldapi_url(), tls), reader);
  // Without TLS there is no certificate to bind with.
  EXPECT_EQ(identity_over(harness, scenario.ldap_url(), tls),
            "rc=7 (authMethodNotSupported), dn: \"\", text: \"SASL(-4): no mechanism available: \"");
}

TEST(LdapConnection, ASearchReturnsTheEntriesAndLeavesTheResultToTheCaller) {
  const Scenario& scenario = Directory::shared().scenario("connection", two_people);
  IoHarness harness;
  auto outcome = harness.run([&]() -> asio::awaitable<std::vector<std::string>> {
    // No bind follows, so the searches run anonymously, and the plain ldap URL needs no TLS
    // context.
    auto connection = co_await Connection::open(scenario.ldap_url(), nullptr, harness.worker_executor());
    std::vector<std::string> seen;
    const SearchRequest people{"ou=people," + scenario.base_dn, SearchScope::SingleLevel,
                               "(objectClass=inetOrgPerson)", {"uid"}};
    auto found = co_await connection->search(people);
    if (!found) {
      co_return std::vector<std::string>{display_text(found.error())};
    }
    for (const SearchResultEntry& entry : found->entries) {
      // The request names uid alone, so it is the first attribute; at() throws if an entry comes
      // without it.
      seen.push_back(entry.dn + " uid=" + entry.attributes.at(0).values.at(0));
    }
    // LDAP promises no order of entries. Sorting happens before the outcome of the second search
    // is added, which keeps that one last.
    std::sort(seen.begin(), seen.end());
    const SearchRequest absent{"ou=nowhere," + scenario.base_dn, SearchScope::BaseObject, "(objectClass=*)", {}};
    // A missing base still counts as an answered search: the rc=32 result arrives as a value, with
    // the deepest existing ancestor as its dn.
    auto missing = co_await connection->search(absent);
    seen.push_back(missing ? render_result(missing->result) : display_text(missing.error()));
    co_return seen;
  }());
  EXPECT_EQ(outcome, (std::vector<std::string>{
                         "uid=jdoe,ou=people,dc=connection,dc=test uid=jdoe",
                         "uid=reader,ou=people,dc=connection,dc=test uid=reader",
                         "rc=32 (noSuchObject), dn: \"dc=connection,dc=test\", text: \"\"",
                     }));
}

TEST(LdapConnection, TheHandshakeRefusesAServerThatDoesNotProveItsName) {
  const std::string verify_failed = "native TLS error: error:0A000086:SSL routines::certificate verify failed";
  const testbed::TempDir dir;
  // Only the server's certificate comes from this authority. The client goes on trusting the
  // directory's own, so the chain cannot be completed.
  const auto other_ca = testbed::make_certificate_authority(dir.path(), "other-ca");
  struct Case {
    const char* name;
    testbed::Options options;
    bool by_name;  // connect to "localhost" rather than 127.0.0.1
    std::string error;
  };
  const Case cases[] = {
      {"a certificate from another CA", {.server_issuer = other_ca}, true,
       verify_failed + " (unable to get local issuer certificate)"},
      {"a certificate for another name", {.server_subject_alt_names = {"DNS:elsewhere.test", "IP:127.0.0.1"}},
       true, verify_failed + " (hostname mismatch)"},
      {"an IP address host and a certificate without IP addresses",
       {.server_subject_alt_names = {"DNS:localhost"}}, false, verify_failed + " (IP address mismatch)"},
  };
  IoHarness harness;
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.name);
    const auto directory = Directory::start(refused.options);
    // No client certificate is offered, as the refusal comes before any bind.
    const auto tls = client_tls(directory->certificate_authority().cert);
    EXPECT_EQ(refused.by_name ? identity_by_name(directory->ldaps_localhost_url(), tls)
                              : identity_over(harness, directory->ldaps_url(), tls),
              refused.error);
  }
}

// Wildcards need a name of three labels, which nothing resolves here: the handshake runs over a
// connection to the server's address with the name given apart.
TEST(LdapConnection, AWildcardMustBeAWholeLabel) {
  struct Case {
    const char* certificate_name;
    std::string outcome;
  };
  // Both patterns would fit ldap.example.test if a star could stand for part of a label, with
  // "dap" following the "l"; only the one that replaces the whole first label is accepted.
  const Case cases[] = {
      {"DNS:*.example.test", "verified"},
      {"DNS:l*.example.test",
       "native TLS error: error:0A000086:SSL routines::certificate verify failed (hostname mismatch)"},
  };
  IoHarness harness;
  for (const Case& wildcard : cases) {
    SCOPED_TRACE(wildcard.certificate_name);
    const auto directory = Directory::start({.server_subject_alt_names = {wildcard.certificate_name}});
    auto tls = client_tls(directory->certificate_authority().cert);
    auto outcome = harness.run([&]() -> asio::awaitable<std::string> {
      auto socket = co_await connect_tcp("127.0.0.1", static_cast<std::uint16_t>(directory->ldaps_port()),
                                         harness.worker_executor());
      if (!socket) {
        co_return display_text(socket.error());
      }
      // The socket is already connected by address, so the name given here serves the handshake
      // alone and is never looked up.
      auto session = co_await start_tls_session(std::move(*socket), "ldap.example.test", tls);
      co_return session ? "verified" : display_text(session.error());
    }());
    EXPECT_EQ(outcome, wildcard.outcome);
  }
}

}  // namespace
}  // namespace directory::ldap

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "directory/ldap/protocol/client_error.h"
#include "directory/ldap/protocol/result.h"

namespace directory::ldap {
namespace {

// The codes have gaps, and a number inside a gap must give "unknown" rather than a neighbour's
// name: 9 lies between 8 and 10, and 35 between 34 and 36. The last row is the largest 32-bit
// value, so a lookup must cope with any code a server sends.
TEST(ResultCodeName, UsesTheProtocolNamesAndUnknownForTheRest) {
  struct Case {
    std::uint32_t code;
    std::string_view name;
  };
  const Case cases[] = {
      {0, "success"},
      {1, "operationsError"},
      {2, "protocolError"},
      {3, "timeLimitExceeded"},
      {4, "sizeLimitExceeded"},
      {5, "compareFalse"},
      {6, "compareTrue"},
      {7, "authMethodNotSupported"},
      {8, "strongerAuthRequired"},
      {9, "unknown"},
      {10, "referral"},
      {11, "adminLimitExceeded"},
      {12, "unavailableCriticalExtension"},
      {13, "confidentialityRequired"},
      {14, "saslBindInProgress"},
      {15, "unknown"},
      {16, "noSuchAttribute"},
      {17, "undefinedAttributeType"},
      {18, "inappropriateMatching"},
      {19, "constraintViolation"},
      {20, "attributeOrValueExists"},
      {21, "invalidAttributeSyntax"},
      {22, "unknown"},
      {32, "noSuchObject"},
      {33, "aliasProblem"},
      {34, "invalidDNSyntax"},
      {35, "unknown"},
      {36, "aliasDereferencingProblem"},
      {48, "inappropriateAuthentication"},
      {49, "invalidCredentials"},
      {50, "insufficientAccessRights"},
      {51, "busy"},
      {52, "unavailable"},
      {53, "unwillingToPerform"},
      {54, "loopDetect"},
      {64, "namingViolation"},
      {65, "objectClassViolation"},
      {66, "notAllowedOnNonLeaf"},
      {67, "notAllowedOnRDN"},
      {68, "entryAlreadyExists"},
      {69, "objectClassModsProhibited"},
      {70, "unknown"},
      {71, "affectsMultipleDSAs"},
      {80, "other"},
      {88, "abandoned"},
      {118, "unknown"},
      {122, "assertionFailed"},
      {4096, "unknown"},
      {4294967295u, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(result_code_name(c.code), c.name) << c.code;
}

TEST(RenderResult, ShowsCodeNameMatchedDnAndMessage) {
  EXPECT_EQ(render_result({49, "", "bad credentials"}), R"(rc=49 (invalidCredentials), dn: "", text: "bad credentials")");
  EXPECT_EQ(render_result({32, "dc=example,dc=org", ""}), R"(rc=32 (noSuchObject), dn: "dc=example,dc=org", text: "")");
  EXPECT_EQ(render_result({9, "", ""}), R"(rc=9 (unknown), dn: "", text: "")");
  // The server's texts cannot break the line or reach a terminal raw.
  EXPECT_EQ(render_result({52, "o=\x9B\n", "going\r\n\x0E down\xC2\x85"}),
            "rc=52 (unavailable), dn: \"o=\uFFFD\\n\", text: \"going\\r\\n\\u{e} down\\u{85}\"");
}

TEST(LdapClientErrorText, EveryKindHasItsText) {
  using Kind = LdapClientError::Kind;
  struct Case {
    LdapClientError error;
    std::string_view text;
  };
  const Case cases[] = {
      {LdapClientError::of(Kind::Url, "relative URL without a base"), "url parse error: relative URL without a base"},
      {LdapClientError::of(Kind::UnknownScheme, "ftp"), "unknown LDAP URL scheme: ftp"},
      {LdapClientError::of(Kind::EmptySocketPath), "empty Unix domain socket path"},
      {LdapClientError::of(Kind::PortInSocketPath), "the port must be empty in the ldapi scheme"},
      {LdapClientError::of(Kind::Io, "Connection refused (os error 111)"),
       "I/O error: Connection refused (os error 111)"},
      {LdapClientError::of(Kind::Tls, "certificate verify failed"), "native TLS error: certificate verify failed"},
      {LdapClientError::rejected({48, "", "no external identity"}),
       R"(LDAP operation result: rc=48 (inappropriateAuthentication), dn: "", text: "no external identity")"},
      {LdapClientError::of(Kind::Send), "op send error: channel closed"},
      {LdapClientError::of(Kind::Receive), "result recv error: channel closed"},
      {LdapClientError::of(Kind::Filter), "filter parse error"},
      {LdapClientError::of(Kind::EndOfStream), "premature end of search stream"},
      {LdapClientError::of(Kind::Exception, "std::bad_alloc"),
       "the connection driver stopped on an exception: std::bad_alloc"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.error), c.text);
}

// A request the driver refuses after a failure says what the failure was, as the driver's
// warning does, and its own text comes first.
TEST(LdapClientErrorText, ARefusalAfterAFailureEndsWithTheFailuresText) {
  using Kind = LdapClientError::Kind;
  const auto silence = std::make_shared<const LdapClientError>(LdapClientError::no_data_for(std::chrono::seconds(120)));
  const auto notice = std::make_shared<const LdapClientError>(LdapClientError::rejected({52, "", "going down"}));
  struct Case {
    LdapClientError error;
    std::string_view text;
  };
  const Case cases[] = {
      {LdapClientError::refused(Kind::Send, silence), "op send error: channel closed: I/O error: no data from the server for 120 s"},
      {LdapClientError::refused(Kind::Receive, silence),
       "result recv error: channel closed: I/O error: no data from the server for 120 s"},
      {LdapClientError::refused(Kind::EndOfStream, notice),
       R"(premature end of search stream: LDAP operation result: rc=52 (unavailable), dn: "", text: "going down")"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.error), c.text);
}

}  // namespace
}  // namespace directory::ldap

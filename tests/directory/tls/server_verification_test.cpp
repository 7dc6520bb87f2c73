#include "directory/tls/server_verification.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace directory {
namespace {

using Verdict = ServerVerification::Verdict;

// OpenSSL's verdicts on a chain, the root first and the server's own certificate (depth 0) last.
TEST(ServerVerification, TrustsOnlyAServerCertificatePassedWithItsWholeChain) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, int>> verdicts;  // accepted, depth
    Verdict verdict;
  };
  const Case cases[] = {
      {"nothing looked at", {}, Verdict::NotReached},
      {"the chain so far", {{true, 2}, {true, 1}}, Verdict::NotReached},
      {"the whole chain", {{true, 1}, {true, 0}}, Verdict::Trusted},
      {"an issuer refused", {{false, 1}}, Verdict::Refused},
      // A host name that does not match comes as a refusal of the server's own certificate.
      {"the server's own refused after its chain passed", {{true, 1}, {false, 0}}, Verdict::Refused},
      {"a refusal that a callback overrode", {{false, 1}, {true, 0}}, Verdict::Refused},
  };
  for (const Case& handshake : cases) {
    SCOPED_TRACE(handshake.name);
    ServerVerification verification;
    for (const auto& [accepted, depth] : handshake.verdicts) {
      verification.note(accepted, depth);
    }
    EXPECT_EQ(verification.verdict(), handshake.verdict);
  }
}

}  // namespace
}  // namespace directory

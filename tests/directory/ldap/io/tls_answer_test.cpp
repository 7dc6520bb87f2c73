// A search answered over TLS while the server's TLS layer does what it may within a long answer:
// renegotiate, update its keys, leave a record half sent or trickle one in. The reply limit is
// short, so a read that waits for the wrong thing fails the search rather than slowing it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include "directory/ldap/io/connection.h"
#include "io_harness.h"
#include "testbed/certificates.h"
#include "testbed/files.h"
#include "testbed/tls_answer_server.h"

namespace directory::ldap {
namespace {

using namespace std::chrono_literals;
using test_support::IoHarness;
using testbed::TlsAnswerServer;
using testbed::TlsAnswerStep;

constexpr ConnectionLimits short_limits{.connect = 5s, .reply = 1s};
// The search is the connection's first request.
constexpr std::int32_t search_id = 1;

std::string dn_of(int number) { return "uid=user" + std::to_string(number) + ",ou=people,dc=example,dc=org"; }

testbed::Bytes person(int number) {
  return testbed::search_entry(search_id, dn_of(number),
                               {{"uid", {"user" + std::to_string(number)}}, {"description", {std::string(150, 'd')}}});
}

// Persons `first` up to `first + count`, each a message of its own.
std::vector<testbed::Bytes> persons(int first, int count) {
  std::vector<testbed::Bytes> messages;
  for (int number = first; number < first + count; ++number) {
    messages.push_back(person(number));
  }
  return messages;
}

std::vector<std::string> dns_up_to(int count) {
  std::vector<std::string> dns;
  for (int number = 0; number < count; ++number) {
    dns.push_back(dn_of(number));
  }
  return dns;
}

class TlsAnswerTest : public ::testing::Test {
 protected:
  // The DNs of the entries found, or the failure's text. The connection is released as soon as
  // the search ends, perhaps while the reader waits to read the socket again, and the driver has
  // to end with it even though the server keeps the connection open.
  std::vector<std::string> search(const TlsAnswerServer& server, ConnectionLimits limits = short_limits) {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    tls->load_verify_file(authority.cert.string());
    IoHarness harness;
    auto outcome = harness.run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto connection = co_await Connection::open(server.url(), tls, harness.worker_executor(), limits);
      if (!connection) {
        co_return std::vector<std::string>{display_text(connection.error())};
      }
      SearchRequest request{"ou=people,dc=example,dc=org", SearchScope::SingleLevel, "(objectClass=person)", {"uid"}};
      auto found = co_await connection->search(request);
      if (!found) {
        co_return std::vector<std::string>{display_text(found.error())};
      }
      std::vector<std::string> dns;
      for (const SearchResultEntry& entry : found->entries) {
        dns.push_back(entry.dn);
      }
      co_return dns;
    }());
    EXPECT_TRUE(harness.worker_finishes()) << "the driver outlived its connection";
    return outcome.value_or(std::vector<std::string>{"did not finish"});
  }

  const testbed::TempDir dir{"tls-answer"};
  const testbed::CertificateAuthority authority = testbed::make_certificate_authority(dir.path(), "ca");
  const testbed::Credential credential =
      testbed::make_server_credential(dir.path(), authority, "server", {"IP:127.0.0.1"});
};

// The server sends nothing more until the client has answered, as a server that renegotiates
// before it goes on does; an answer left unsent stalls the search until the reply limit. The
// answer to a key update asks for none back.
TEST_F(TlsAnswerTest, RenegotiationsAndKeyUpdatesWithinALongAnswerAreAnsweredAndTheEntriesArriveWhole) {
  struct Case {
    const char* name;
    int max_version;
    TlsAnswerStep::Then event;
    int events;
    int persons_between;  // about 250 bytes each
  };
  for (const Case& tls : {Case{"TLS 1.2 renegotiation", TLS1_2_VERSION, TlsAnswerStep::Then::Renegotiate, 4, 200},
                          Case{"TLS 1.3 key update", TLS1_3_VERSION, TlsAnswerStep::Then::UpdateKeys, 12, 16}}) {
    SCOPED_TRACE(tls.name);
    std::vector<TlsAnswerStep> steps;
    for (int event = 0; event < tls.events; ++event) {
      steps.push_back({persons(event * tls.persons_between, tls.persons_between), 0, 0ms, tls.event});
    }
    const int total = (tls.events + 1) * tls.persons_between;
    std::vector<testbed::Bytes> last = persons(tls.events * tls.persons_between, tls.persons_between);
    last.push_back(testbed::search_done(search_id, 0));
    steps.push_back({std::move(last)});
    const TlsAnswerServer server(credential, tls.max_version, std::move(steps));
    // Room for a loaded machine's handshakes; an answer never sent fails at the limit all the same.
    EXPECT_EQ(search(server, {.connect = 5s, .reply = 5s}), dns_up_to(total));
    EXPECT_EQ(server.answered(), static_cast<std::size_t>(tls.events));
    EXPECT_FALSE(server.client_asked_for_a_key_update());
  }
}

// The end of the last record never comes; the answer before it is complete. The record is a
// large one, so that the part of it that has come is still arriving after the answer. A read
// that waited for the rest would hand the answer on only when the reply limit ends the driver,
// so the limit here is longer than the harness waits for the search.
TEST_F(TlsAnswerTest, AnAnswerFollowedByPartOfARecordIsHandedOnAtOnce) {
  std::vector<testbed::Bytes> messages = persons(0, 10);
  messages.push_back(testbed::search_done(search_id, 0));
  messages.push_back(testbed::search_entry(search_id, dn_of(10), {{"description", {std::string(16000, 'd')}}}));
  const TlsAnswerServer server(credential, TLS1_3_VERSION, {{std::move(messages), 10}});
  EXPECT_EQ(search(server, {.connect = 5s, .reply = 60s}), dns_up_to(10));
}

// The connection ends within the last record, after its first byte, in it or before its last
// byte: the search fails, whatever came before, and nothing waits for the rest.
TEST_F(TlsAnswerTest, AConnectionThatEndsWithinARecordFailsTheSearch) {
  const testbed::Bytes done = testbed::search_done(search_id, 0);
  // A TLS 1.3 record: a 5-byte header, then the message, its content type and a 16-byte tag.
  const std::size_t record_size = 5 + done.size() + 1 + 16;
  for (const auto cut : {TlsAnswerStep::Cut::Close, TlsAnswerStep::Cut::Reset}) {
    for (const std::size_t held_back : {record_size - 1, record_size / 2, std::size_t{1}}) {
      SCOPED_TRACE(std::to_string(held_back) + " bytes missing");
      std::vector<testbed::Bytes> messages = persons(0, 3);
      messages.push_back(done);
      const TlsAnswerServer server(credential, TLS1_3_VERSION, {{std::move(messages), held_back, 0ms, {}, cut}});
      const std::vector<std::string> found = search(server);
      ASSERT_EQ(found.size(), 1U);
      // Followed by the transport's words for the cut.
      const auto part_read = testing::StartsWith("premature end of search stream: ");
      if (cut == TlsAnswerStep::Cut::Close) {
        EXPECT_THAT(found.front(), part_read);
      } else {
        // A reset drops what the client has not read yet, perhaps every entry.
        EXPECT_THAT(found.front(), testing::AnyOf(part_read, testing::StartsWith("result recv error: channel closed: ")));
      }
    }
  }
}

// The last bytes of the answer come 300 ms apart, 1.8 s for its last record: longer than the
// reply limit without a whole record, never without a byte.
TEST_F(TlsAnswerTest, ARecordTrickledInSlowerThanTheReplyLimitIsWaitedForWhileItsBytesCome) {
  std::vector<testbed::Bytes> messages = persons(0, 3);
  messages.push_back(testbed::search_done(search_id, 0));
  const TlsAnswerServer server(credential, TLS1_3_VERSION, {{std::move(messages), 6, 300ms}});
  EXPECT_EQ(search(server), dns_up_to(3));
}

}  // namespace
}  // namespace directory::ldap

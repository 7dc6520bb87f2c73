// The connection's time limits: connecting that never completes is called off, a waiting request
// that hears nothing ends the driver, and neither limit cuts off a server that is slow but alive or
// a connection that merely has nothing to do.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/connection.h"
#include "io_harness.h"
#include "log_capture.h"
#include "testbed/fake_ldap_server.h"
#include "testbed/silent_listener.h"

namespace directory::ldap {
namespace {

using namespace std::chrono_literals;
using test_support::IoHarness;
using test_support::WarningCapture;
using testbed::FakeLdapServer;
using testbed::FakeTurn;

// Each keeps the other limit far out of reach, so a limit applied to the wrong step shows as a
// routine that does not finish.
constexpr ConnectionLimits connect_limit{.connect = 300ms, .reply = 1h};
constexpr ConnectionLimits reply_limit{.connect = 1h, .reply = 400ms};
const std::string silence = "I/O error: no data from the server for 0.4 s";
const std::string short_silence = "LDAP connection error: " + silence;

BindRequest external_bind() { return BindRequest{"", SaslCredentials{"EXTERNAL", std::string{}}}; }

SearchRequest people_search() {
  return SearchRequest{"ou=people,dc=example,dc=org", SearchScope::SingleLevel, "(objectClass=person)", {"uid"}};
}

FakeTurn bind_success() {
  return FakeTurn{[](std::int32_t id) { return testbed::bind_response(id, 0); }};
}

testbed::Bytes person(std::int32_t id, int number) {
  const std::string uid = "user" + std::to_string(number);
  return testbed::search_entry(id, "uid=" + uid + ",ou=people,dc=example,dc=org", {{"uid", {uid}}});
}

asio::awaitable<void> idle_for(std::chrono::milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  co_await timer.async_wait(asio::use_awaitable);
}

std::string text_of(const std::expected<SearchOutcome, LdapClientError> &found) {
  return found ? std::to_string(found->entries.size()) + " entries" : display_text(found.error());
}

class TimeLimitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::install_connection_log(); }

  IoHarness harness;
};

TEST(ConnectionLimits, TheProgramsWaitThirtySecondsToConnectAndTwoMinutesForSilence) {
  const ConnectionLimits defaults;
  EXPECT_EQ(defaults.connect, 30s);
  EXPECT_EQ(defaults.reply, 120s);
}

TEST(ConnectionLimits, TheSilenceTextGivesTheLimitInSeconds) {
  struct Case {
    std::chrono::milliseconds limit;
    std::string text;
  };
  for (const Case &limit : {Case{120s, "I/O error: no data from the server for 120 s"},
                            Case{400ms, "I/O error: no data from the server for 0.4 s"},
                            Case{1500ms, "I/O error: no data from the server for 1.5 s"}}) {
    EXPECT_EQ(display_text(LdapClientError::no_data_for(limit.limit)), limit.text);
  }
}

// A dropped SYN stands for a host that does not answer; a handshake nobody takes up, for a server
// that accepts and says nothing. Either way the steps under way are called off, so nothing is left
// on the worker.
TEST_F(TimeLimitsTest, ConnectingThatDoesNotCompleteFailsAtTheConnectLimit) {
  struct Case {
    const char *name;
    testbed::AcceptQueue queue;
    const char *scheme;
  };
  for (const Case &hanging : {Case{"TCP connect", testbed::AcceptQueue::Full, "ldap"},
                              Case{"TLS handshake", testbed::AcceptQueue::Open, "ldaps"}}) {
    SCOPED_TRACE(hanging.name);
    IoHarness case_harness;
    const testbed::SilentListener listener(hanging.queue);
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    auto outcome = case_harness.run([&]() -> asio::awaitable<std::string> {
      auto connection =
          co_await Connection::open(listener.url(hanging.scheme), tls, case_harness.worker_executor(), connect_limit);
      co_return connection ? "connected" : display_text(connection.error());
    }());
    EXPECT_EQ(outcome, "I/O error: Connection timed out (os error 110)");
    EXPECT_TRUE(case_harness.worker_finishes()) << "connecting went on past its limit";
  }
}

TEST_F(TimeLimitsTest, ASilentServerEndsTheDriverAndTheWaitingRequestByHowFarItGot) {
  struct Case {
    const char *name;
    std::vector<FakeTurn> turns;  // the last one leaves the search unfinished
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"before the bind answer", {}, "result recv error: channel closed: " + silence});
  cases.push_back({"in the middle of a search",
                   {bind_success(), FakeTurn{[](std::int32_t id) {
                      return testbed::concatenated({person(id, 1), person(id, 2), person(id, 3)});
                    }}},
                   "premature end of search stream: " + silence});
  for (Case &silent : cases) {
    SCOPED_TRACE(silent.name);
    IoHarness case_harness;
    const bool searches = !silent.turns.empty();
    FakeLdapServer server(std::move(silent.turns));
    WarningCapture capture;
    auto outcome = case_harness.run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto connection = co_await Connection::open(server.url(), nullptr, case_harness.worker_executor(), reply_limit);
      std::vector<std::string> texts;
      auto bound = co_await connection->bind(external_bind());
      texts.push_back(bound ? "bound" : display_text(bound.error()));
      if (searches) {
        texts.push_back(text_of(co_await connection->search(people_search())));
      }
      // The driver has ended: what comes after is refused at once.
      auto again = co_await connection->bind(external_bind());
      texts.push_back(again ? "bound" : display_text(again.error()));
      co_return texts;
    }());
    std::vector<std::string> expected;
    if (searches) {
      expected.push_back("bound");
    }
    expected.push_back(silent.error);
    expected.push_back("op send error: channel closed: " + silence);
    EXPECT_EQ(outcome, expected);
    EXPECT_TRUE(case_harness.worker_finishes()) << "the driver outlived its connection";
    EXPECT_TRUE(server.wait_for_client_close());
    EXPECT_EQ(capture.warnings(), std::vector<std::string>{short_silence});
  }
}

// One entry every 150 ms for three times the reply limit: each byte starts the silence anew.
TEST_F(TimeLimitsTest, ASlowSearchThatKeepsSendingIsNeverCutOff) {
  constexpr int entry_count = 8;
  std::vector<FakeTurn> turns{FakeTurn{[](std::int32_t id) { return person(id, 0); }}};
  for (int number = 1; number < entry_count; ++number) {
    turns.push_back(FakeTurn{[number](std::int32_t id) { return person(id, number); }, false, false, 150ms});
  }
  turns.push_back(FakeTurn{[](std::int32_t id) { return testbed::search_done(id, 0); }, false, false, 150ms});
  FakeLdapServer server(std::move(turns));
  WarningCapture capture;
  auto outcome = harness.run([&]() -> asio::awaitable<std::string> {
    auto connection = co_await Connection::open(server.url(), nullptr, harness.worker_executor(), reply_limit);
    co_return text_of(co_await connection->search(people_search()));
  }());
  EXPECT_EQ(outcome, std::to_string(entry_count) + " entries");
  EXPECT_TRUE(capture.warnings().empty());
}

// When the reply to a bind comes, from the request that started the wait, against a limit of 1 s:
// sooner it is taken, later it is too late, and a second request sent meanwhile does not put the
// limit off for the first.
TEST_F(TimeLimitsTest, AReplyIsTakenWithinTheLimitFromTheStartOfTheWaitAndNotLater) {
  constexpr ConnectionLimits one_second{.connect = 5s, .reply = 1s};
  const std::string too_late = "result recv error: channel closed: I/O error: no data from the server for 1 s";
  struct Case {
    const char *name;
    std::chrono::milliseconds reply_after;  // from the first bind
    std::optional<std::chrono::milliseconds> second_bind_after;
    std::vector<std::string> outcome;
  };
  const Case cases[] = {
      {"a reply within the limit", 750ms, std::nullopt, {"bound"}},
      {"a reply half a limit late", 1500ms, std::nullopt, {too_late}},
      {"a second request while the first waits", 1300ms, 600ms, {too_late, too_late}},
  };
  for (const Case &reply : cases) {
    SCOPED_TRACE(reply.name);
    IoHarness case_harness;
    std::vector<FakeTurn> turns{FakeTurn{[](std::int32_t id) { return testbed::bind_response(id, 0); }, false, true,
                                         reply.reply_after}};
    if (reply.second_bind_after) {
      turns.push_back(bind_success());
    }
    FakeLdapServer server(std::move(turns));
    auto outcome = case_harness.run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto connection = co_await Connection::open(server.url(), nullptr, case_harness.worker_executor(), one_second);
      std::vector<std::string> texts(reply.second_bind_after ? 2 : 1);
      auto bind = [&](std::size_t index, std::chrono::milliseconds after) -> asio::awaitable<void> {
        co_await idle_for(after);
        auto bound = co_await connection->bind(external_bind());
        texts[index] = bound ? "bound" : display_text(bound.error());
      };
      if (reply.second_bind_after) {
        using namespace asio::experimental::awaitable_operators;
        co_await (bind(0, 0ms) && bind(1, *reply.second_bind_after));
      } else {
        co_await bind(0, 0ms);
      }
      co_return texts;
    }());
    EXPECT_EQ(outcome, reply.outcome);
  }
}

// Idle before the first request and between two: with nothing waiting, silence is no failure.
TEST_F(TimeLimitsTest, AConnectionWithNothingWaitingOutlastsTheReplyLimit) {
  FakeLdapServer server({bind_success(), bind_success()});
  WarningCapture capture;
  auto outcome = harness.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto connection = co_await Connection::open(server.url(), nullptr, harness.worker_executor(), reply_limit);
    std::vector<std::string> texts;
    for (int request = 0; request < 2; ++request) {
      co_await idle_for(2 * reply_limit.reply);
      auto bound = co_await connection->bind(external_bind());
      texts.push_back(bound ? "bound" : display_text(bound.error()));
    }
    co_return texts;
  }());
  EXPECT_EQ(outcome, (std::vector<std::string>{"bound", "bound"}));
  EXPECT_TRUE(capture.warnings().empty());
}

}  // namespace
}  // namespace directory::ldap

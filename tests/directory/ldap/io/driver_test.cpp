// The connection driver against a scripted server: replies reach the request that waits for
// them, and every way a conversation can break ends the waiting requests, once, with one WARN.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "directory/ldap/io/connection.h"
#include "io_harness.h"
#include "log_capture.h"
#include "testbed/fake_ldap_server.h"

namespace directory::ldap {
namespace {

using test_support::IoHarness;
using test_support::WarningCapture;
using testbed::FakeAttribute;
using testbed::FakeLdapServer;
using testbed::FakeTurn;

// The turns scripted here are given nothing of a request but its message id, so the contents of
// the bind have no influence on the reply.
BindRequest external_bind() { return BindRequest{"", SaslCredentials{"EXTERNAL", std::string{}}}; }

SearchRequest people_search() {
  return SearchRequest{"ou=people,dc=example,dc=org", SearchScope::SingleLevel, "(objectClass=person)", {"uid"}};
}

// A turn that replies and leaves the connection open. As the cases below use the two flags, the
// first closes the connection once the turn is done, and the second makes the turn wait for a
// request before it acts.
FakeTurn answer(std::function<testbed::Bytes(std::int32_t)> reply) { return FakeTurn{std::move(reply), false, true}; }

FakeTurn bind_success() {
  return answer([](std::int32_t id) { return testbed::bind_response(id, 0); });
}

// The coroutine holds `server` by reference across its suspension, so the server must outlive the
// await. The executor is taken by value; it is where the driver runs, apart from the caller's
// thread.
asio::awaitable<std::expected<Connection, LdapClientError>> open_plain(const FakeLdapServer& server,
                                                                       asio::any_io_executor worker) {
  co_return co_await Connection::open(server.url(), nullptr, worker);
}

class DriverTest : public ::testing::Test {
 protected:
  // Done once for the whole suite and not per test, because the logging set up here belongs to the
  // process. The WarningCapture objects in the tests rely on it.
  static void SetUpTestSuite() { test_support::install_connection_log(); }

  // Opens a connection to `server` and runs `use` with it on the caller's context.
  template <class T, class Use>
  std::optional<T> with_connection(const FakeLdapServer& server, Use use) {
    // The coroutine reaches its captures through the closure, which is a temporary. It lives until
    // the end of the full expression, and so for as long as run() is driving the coroutine.
    // Storing the awaitable and running it in a later statement would leave the captures dangling.
    return harness.run([&server, &use, worker = harness.worker_executor()]() -> asio::awaitable<T> {
      auto connection = co_await open_plain(server, worker);
      EXPECT_TRUE(connection.has_value()) << display_text(connection.error());
      // The connection is a local of this coroutine, so it is released as soon as `use` has
      // finished. Tests that check what happens on release depend on that.
      co_return co_await use(*connection);
    }());
  }

  // For tests with a single conversation. Those that loop over cases build a harness for each
  // round, so that worker_finishes() speaks of that round's driver alone.
  IoHarness harness;
};

struct BrokenConversation {
  const char* name;
  std::vector<FakeTurn> turns;  // every turn but the last answers a bind; the last breaks off
  // The same text also ends the error of the request that was waiting and of the one made
  // afterwards.
  std::string warning;          // the failure's text in the WARN record
};

// Each conversation has its own connection, whose message ids start at 1. That is why the expected
// texts can name id 1 for the reply of the wrong kind, and id 2 for the reply sent to `id + 1`.
std::vector<BrokenConversation> broken_conversations() {
  const std::string closed = "I/O error: connection closed by the server";
  return {
      {"closes instead of replying", {FakeTurn{nullptr, true, true}}, closed},
      {"closes after two requests", {bind_success(), bind_success(), FakeTurn{nullptr, true, true}}, closed},
      {"closes in the middle of a reply",
       {FakeTurn{[](std::int32_t id) {
                   // The header still announces the full length while only half the bytes follow,
                   // so the close falls inside a message and not between two.
                   auto reply = testbed::bind_response(id, 0, "half of this never arrives");
                   reply.resize(reply.size() / 2);
                   return reply;
                 },
                 true, true}},
       closed},
      {"announces a length far beyond what follows",
       {FakeTurn{[](std::int32_t) {
                   // The length field 00 20 00 00 announces 2097152 bytes. That is under the size
                   // limit, so the driver has to go on reading, and what it meets is the close and
                   // not a refused length.
                   return testbed::Bytes{std::byte{0x30}, std::byte{0x84}, std::byte{0x00}, std::byte{0x20},
                                         std::byte{0x00}, std::byte{0x00}, std::byte{0x02}, std::byte{0x01}};
                 },
                 true, true}},
       closed},
      {"announces a length over the size limit",
       {answer([](std::int32_t) {
         // The length field 7f ff ff ff is 2147483647, and with the 6 bytes of tag and length
         // before the content this makes the 2147483653 bytes of the message. The connection stays
         // open in this turn, so the refusal must come from the header alone, without waiting for
         // the content.
         return testbed::Bytes{std::byte{0x30}, std::byte{0x84}, std::byte{0x7f}, std::byte{0xff},
                               std::byte{0xff}, std::byte{0xff}, std::byte{0x02}, std::byte{0x01}};
       })},
       "I/O error: message of 2147483653 bytes from the server is over the limit of 268435456 bytes"},
      {"sends a header that is not BER",
       {answer([](std::int32_t) { return testbed::Bytes{std::byte{0x30}, std::byte{0x80}, std::byte{0x00}}; })},
       "I/O error: invalid data: malformed LDAP message: indefinite length"},
      {"sends a whole message that is not a response",
       {answer([](std::int32_t) {
         // A complete sequence of 3 content bytes that hold the integer 1: a message id with
         // nothing after it. The framing is in order, so it is the decoding of the message that
         // has to fail.
         return testbed::Bytes{std::byte{0x30}, std::byte{0x03}, std::byte{0x02}, std::byte{0x01}, std::byte{0x01}};
       })},
       "I/O error: invalid data: malformed LDAP message: LDAPMessage: no protocol operation"},
      {"sends a notice of disconnection",
       {answer([](std::int32_t) { return testbed::notice_of_disconnection(52, "shutting down"); })},
       "LDAP operation result: rc=52 (unavailable), dn: \"\", text: \"shutting down\""},
      {"answers another message id",
       {answer([](std::int32_t id) { return testbed::bind_response(id + 1, 0); })},
       "I/O error: invalid data: reply for unknown message id 2"},
      {"answers with a response of another kind",
       {answer([](std::int32_t id) { return testbed::extended_response(id, 0, std::nullopt, std::nullopt); })},
       "I/O error: invalid data: ExtendedResponse for message id 1"},
  };
}

// Each conversation is driven through two requests more than it answers: the first is waiting when
// the connection breaks, the second comes after the break. They must fail with different texts,
// which show whether the request had been handed over.
TEST_F(DriverTest, EveryBrokenConversationEndsTheWaitingRequestOnceWithOneWarning) {
  for (auto& conversation : broken_conversations()) {
    SCOPED_TRACE(conversation.name);
    IoHarness case_harness;
    // Must be taken before the turns are moved into the server on the next line. A conversation of
    // three turns gives 2 here, hence four requests: two bound, one broken off and one refused.
    const std::size_t answered = conversation.turns.size() - 1;
    FakeLdapServer server(std::move(conversation.turns));
    WarningCapture capture;
    auto outcome = case_harness.run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto connection = co_await Connection::open(server.url(), nullptr, case_harness.worker_executor());
      std::vector<std::string> texts;
      // The requests go out strictly one after another, so the request that meets the last turn is
      // the only one outstanding when the connection breaks.
      for (std::size_t request = 0; request < answered + 2; ++request) {
        auto bound = co_await connection->bind(external_bind());
        texts.push_back(bound ? "bound" : display_text(bound.error()));
      }
      co_return texts;
    }());
    ASSERT_TRUE(outcome);
    std::vector<std::string> expected(answered, "bound");
    // This request was sent and lost its reply. The next one never gets into the closed channel,
    // hence "op send".
    expected.push_back("result recv error: channel closed: " + conversation.warning);
    expected.push_back("op send error: channel closed: " + conversation.warning);
    EXPECT_EQ(*outcome, expected);
    // The connection went away with the coroutine above, so by now nothing should keep the driver
    // running.
    EXPECT_TRUE(case_harness.worker_finishes()) << "the driver outlived its connection";
    // Checked after the worker has finished, so that a second warning logged during the shutdown
    // would be seen.
    EXPECT_EQ(capture.warnings(), std::vector<std::string>{"LDAP connection error: " + conversation.warning});
  }
}

TEST_F(DriverTest, AnIdleConnectionClosedByTheServerIsReportedAndRefusesLaterRequests) {
  // With the last flag false the server closes without waiting for a request, so the driver meets
  // the end of the stream while nothing is outstanding.
  FakeLdapServer server({FakeTurn{nullptr, true, false}});
  WarningCapture capture;
  // The wait for the warning blocks this thread in the middle of a coroutine. That works only
  // because the driver runs on the worker's thread and needs nothing from this one to log it.
  auto outcome = harness.run([&]() -> asio::awaitable<std::string> {
    auto connection = co_await open_plain(server, harness.worker_executor());
    // Nothing was outstanding, so only the record tells that the driver has ended.
    EXPECT_TRUE(capture.wait_for_warning());
    // After the warning the driver has ended, so the request is refused at the channel; "result
    // recv" would mean that it had still been accepted.
    auto bound = co_await connection->bind(external_bind());
    co_return bound ? "bound" : display_text(bound.error());
  }());
  EXPECT_EQ(outcome, "op send error: channel closed: I/O error: connection closed by the server");
  EXPECT_TRUE(harness.worker_finishes());
  EXPECT_EQ(capture.warnings(),
            std::vector<std::string>{"LDAP connection error: I/O error: connection closed by the server"});
}

// The close arrives together with the answer, so the next request meets the driver as it ends:
// between its steps, where a cancellation is only recorded. Whichever side of the end the request
// falls on, it must be answered.
TEST_F(DriverTest, ARequestMadeJustAsTheServerClosesIsStillAnswered) {
  // Which side of the end the second request falls on is a matter of timing, so the race is run
  // many times over.
  for (int attempt = 0; attempt < 50; ++attempt) {
    SCOPED_TRACE(attempt);
    IoHarness case_harness;
    FakeLdapServer server({FakeTurn{[](std::int32_t id) { return testbed::bind_response(id, 0); }, true, true}});
    WarningCapture capture;
    auto outcome = case_harness.run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto connection = co_await Connection::open(server.url(), nullptr, case_harness.worker_executor());
      std::vector<std::string> texts;
      for (int request = 0; request < 2; ++request) {
        auto bound = co_await connection->bind(external_bind());
        texts.push_back(bound ? "bound" : display_text(bound.error()));
      }
      co_return texts;
    }(), std::chrono::seconds(5));
    // A request that is never answered shows up here as an empty outcome once the five seconds are
    // over, and not as a test that hangs.
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->size(), 2U);
    EXPECT_EQ(outcome->front(), "bound");
    // The first text belongs to a request that found the channel already closed, the second to one
    // that was accepted just before and then dropped with the driver.
    EXPECT_THAT(outcome->back(),
                testing::AnyOf("op send error: channel closed: I/O error: connection closed by the server",
                               "result recv error: channel closed: I/O error: connection closed by the server"));
    EXPECT_TRUE(case_harness.worker_finishes()) << "the driver outlived its connection";
    EXPECT_EQ(capture.warnings(),
              std::vector<std::string>{"LDAP connection error: I/O error: connection closed by the server"});
  }
}

// Letting a connection go is not a failure: unlike a close by the server it must leave no warning
// behind.
TEST_F(DriverTest, ReleasingTheConnectionClosesItQuietlyWithoutAnUnbind) {
  FakeLdapServer server({bind_success()});
  WarningCapture capture;
  auto bound = with_connection<bool>(
      server, [](Connection& connection) -> asio::awaitable<bool> { co_return (co_await connection.bind(external_bind())).has_value(); });
  EXPECT_EQ(bound, true);
  // Waiting for the close comes before counting the requests, as an unbind sent on the way out
  // would arrive ahead of it. A count of 1 then means the bind and nothing else.
  EXPECT_TRUE(server.wait_for_client_close());
  EXPECT_TRUE(harness.worker_finishes()) << "the driver outlived its connection";
  EXPECT_EQ(server.requests().size(), 1U);
  EXPECT_TRUE(capture.warnings().empty());
}

// The driver completes the request on the worker's thread, but the code after co_await must
// continue on the thread that runs the harness, which is the test's own.
TEST_F(DriverTest, TheReplyResumesTheCallerOnItsOwnThread) {
  FakeLdapServer server({bind_success()});
  auto resumed_on = with_connection<std::thread::id>(server, [](Connection& connection) -> asio::awaitable<std::thread::id> {
    co_await connection.bind(external_bind());
    co_return std::this_thread::get_id();
  });
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST_F(DriverTest, ASearchIsAnsweredOnceWithAllItsEntriesAndWithoutReferences) {
  // All five messages are sent as one run of bytes, so the driver has to split them by their
  // lengths. The reference and the intermediate response between the entries must neither end the
  // search nor be counted, which leaves two entries.
  FakeLdapServer server({answer([](std::int32_t id) {
    return testbed::concatenated({
        testbed::search_entry(id, "uid=ann,ou=people,dc=example,dc=org", {{"uid", {"ann"}}, {"mail", {"a@x", "b@x"}}}),
        testbed::search_reference(id, {"ldap://elsewhere/ou=people,dc=example,dc=org"}),
        testbed::intermediate_response(id, "1.3.6.1.4.1.4203.1.9.1.4"),
        testbed::search_entry(id, "uid=bob,ou=people,dc=example,dc=org", {}),
        testbed::search_done(id, 32, "dc=example,dc=org", "partly there"),
    });
  })});
  auto outcome = with_connection<std::expected<SearchOutcome, LdapClientError>>(
      server, [](Connection& connection) { return connection.search(people_search()); });
  ASSERT_TRUE(outcome && *outcome) << display_text((*outcome).error());
  const SearchOutcome& found = **outcome;
  ASSERT_EQ(found.entries.size(), 2U);
  EXPECT_EQ(found.entries[0].dn, "uid=ann,ou=people,dc=example,dc=org");
  ASSERT_EQ(found.entries[0].attributes.size(), 2U);
  EXPECT_EQ(found.entries[0].attributes[1].description, "mail");
  EXPECT_EQ(found.entries[0].attributes[1].values, (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_EQ(found.entries[1].dn, "uid=bob,ou=people,dc=example,dc=org");
  // Whether the result means failure is for the caller to say.
  EXPECT_EQ(found.result.code, 32U);
  EXPECT_EQ(found.result.matched_dn, "dc=example,dc=org");
  EXPECT_EQ(found.result.diagnostic_message, "partly there");
}

// With a sink the entries go out one by one as they are decoded, on the thread of the driver and
// not that of the caller, so a sink must not count on running where the search was started.
TEST_F(DriverTest, ASearchWithASinkHandsItEachEntryOnTheDriversThread) {
  FakeLdapServer server({answer([](std::int32_t id) {
    return testbed::concatenated({
        testbed::search_entry(id, "uid=ann,ou=people,dc=example,dc=org", {{"uid", {"ann"}}}),
        testbed::search_reference(id, {"ldap://elsewhere/ou=people,dc=example,dc=org"}),
        testbed::search_entry(id, "uid=bob,ou=people,dc=example,dc=org", {}),
        testbed::search_done(id, 0),
    });
  })});
  struct Sunk {
    std::vector<std::string> dns;
    std::vector<std::thread::id> threads;
    std::size_t outcome_entries = 0;
  };
  auto sunk = with_connection<Sunk>(server, [](Connection& connection) -> asio::awaitable<Sunk> {
    Sunk result;
    // The sink refers to `result`, a local of this coroutine that outlives the awaited search. The
    // driver's thread fills it, and the caller reads it only after the search has been answered,
    // when no further entry comes.
    EntrySink sink = [&result](SearchResultEntry&& entry) {
      result.dns.push_back(std::move(entry.dn));
      result.threads.push_back(std::this_thread::get_id());
    };
    auto outcome = co_await connection.search(people_search(), std::move(sink));
    EXPECT_TRUE(outcome.has_value());
    // 99 marks a failed search, so that it cannot pass for the 0 entries expected below.
    result.outcome_entries = outcome ? outcome->entries.size() : 99;
    co_return result;
  });
  ASSERT_TRUE(sunk);
  EXPECT_EQ(sunk->dns, (std::vector<std::string>{"uid=ann,ou=people,dc=example,dc=org", "uid=bob,ou=people,dc=example,dc=org"}));
  // The loop alone would pass on an empty list, but a thread is recorded together with each DN,
  // and the check above requires two of those.
  for (const std::thread::id thread : sunk->threads) {
    EXPECT_NE(thread, std::this_thread::get_id());
  }
  // Entries given to the sink are not collected in the outcome as well.
  EXPECT_EQ(sunk->outcome_entries, 0U);
}

TEST_F(DriverTest, AnswersLargerThanOneReadArriveWhole) {
  constexpr int entry_count = 5000;
  // 307200 bytes in a single attribute value, so that one message alone is large; the 5000 small
  // entries after it cover many messages in a row. It is declared before the server because the
  // reply refers to it.
  const std::string large_value(300 * 1024, 'v');
  FakeLdapServer server({answer([&](std::int32_t id) {
    std::vector<testbed::Bytes> replies;
    replies.push_back(testbed::search_entry(id, "cn=large,dc=example,dc=org", {{"description", {large_value}}}));
    for (int index = 0; index < entry_count; ++index) {
      replies.push_back(testbed::search_entry(id, "uid=user" + std::to_string(index) + ",ou=people,dc=example,dc=org",
                                              {{"uid", {"user" + std::to_string(index)}}}));
    }
    replies.push_back(testbed::search_done(id, 0));
    return testbed::concatenated(replies);
  })});
  auto outcome = with_connection<std::expected<SearchOutcome, LdapClientError>>(
      server, [](Connection& connection) { return connection.search(people_search()); });
  ASSERT_TRUE(outcome && *outcome);
  const auto& entries = (*outcome)->entries;
  // The large entry and the 5000 numbered ones. Since the numbering starts at 0, the last is
  // user4999, and finding it at the back shows that the order was kept too.
  ASSERT_EQ(entries.size(), std::size_t{entry_count + 1});
  EXPECT_EQ(entries.front().attributes.at(0).values.at(0), large_value);
  EXPECT_EQ(entries.back().dn, "uid=user4999,ou=people,dc=example,dc=org");
}

// An entry sink that throws stands for anything that throws on the driver's thread (memory for a
// message, say): the driver ends as on a broken connection, with one warning, the waiting search
// and every later request refused with the exception's text.
TEST_F(DriverTest, AnExceptionOnTheDriversThreadEndsItLikeABrokenConnection) {
  FakeLdapServer server({answer([](std::int32_t id) {
    return testbed::concatenated(
        {testbed::search_entry(id, "uid=ann,ou=people,dc=example,dc=org", {}), testbed::search_done(id, 0)});
  })});
  WarningCapture capture;
  auto outcome = harness.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto connection = co_await open_plain(server, harness.worker_executor());
    // Thrown at the first entry, so the search result that follows in the same reply must no
    // longer complete the search.
    EntrySink sink = [](SearchResultEntry&&) { throw std::runtime_error("no room for the entry"); };
    std::vector<std::string> texts;
    // The search had been handed over when the sink threw, so it hears "result recv"; the bind
    // after it finds the channel closed and hears "op send".
    auto found = co_await connection->search(people_search(), std::move(sink));
    texts.push_back(found ? "found" : display_text(found.error()));
    auto bound = co_await connection->bind(external_bind());
    texts.push_back(bound ? "bound" : display_text(bound.error()));
    co_return texts;
  }(), std::chrono::seconds(5));
  const std::string thrown = "the connection driver stopped on an exception: no room for the entry";
  EXPECT_EQ(outcome, (std::vector<std::string>{"result recv error: channel closed: " + thrown,
                                               "op send error: channel closed: " + thrown}));
  EXPECT_TRUE(harness.worker_finishes()) << "the driver outlived its connection";
  EXPECT_EQ(capture.warnings(), std::vector<std::string>{"LDAP connection error: " + thrown});
}

// One entry received is enough to change the error from a lost result to a search cut short, which
// tells the caller that entries had already begun to arrive.
TEST_F(DriverTest, ASearchBrokenOffEndsByHowFarItGot) {
  struct Case {
    const char* name;
    bool entries_before_close;
    std::string error;
  };
  const std::string closed = ": I/O error: connection closed by the server";
  for (const Case& broken : {Case{"before any reply", false, "result recv error: channel closed" + closed},
                             Case{"after some entries", true, "premature end of search stream" + closed}}) {
    SCOPED_TRACE(broken.name);
    IoHarness case_harness;
    // The reply refers to `broken`, which lives as long as this round's server. Empty bytes put
    // nothing on the wire, so in the first case the client sees only the close.
    FakeLdapServer server({FakeTurn{[&](std::int32_t id) {
                                      return broken.entries_before_close
                                                 ? testbed::search_entry(id, "uid=ann,dc=example,dc=org", {})
                                                 : testbed::Bytes{};
                                    },
                                    true, true}});
    WarningCapture capture;
    auto outcome = case_harness.run([&]() -> asio::awaitable<std::string> {
      auto connection = co_await Connection::open(server.url(), nullptr, case_harness.worker_executor());
      auto found = co_await connection->search(people_search());
      co_return found ? "found" : display_text(found.error());
    }());
    EXPECT_EQ(outcome, broken.error);
    EXPECT_TRUE(case_harness.worker_finishes());
    EXPECT_EQ(capture.warnings().size(), 1U);
  }
}

}  // namespace
}  // namespace directory::ldap

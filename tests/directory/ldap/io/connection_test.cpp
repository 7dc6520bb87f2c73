// The Connection handle: requests of each kind in one conversation, and what fails before
// anything is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>

#include "directory/ldap/io/connection.h"
#include "io_harness.h"
#include "testbed/directory.h"
#include "testbed/fake_ldap_server.h"

namespace directory::ldap {
namespace {

using test_support::IoHarness;
using testbed::FakeLdapServer;
using testbed::FakeTurn;

// Names LDAP's "Who am I?" operation, whose response value is the identity the server sees.
constexpr std::string_view who_am_i_oid = "1.3.6.1.4.1.4203.1.11.3";

// Requests are made by functions: g++ 12 destroys brace-initialised aggregate temporaries
// inside a co_await expression twice.
BindRequest external_bind() { return BindRequest{"", SaslCredentials{"EXTERNAL", std::string{}}}; }
ExtendedRequest who_am_i() { return ExtendedRequest{std::string(who_am_i_oid), std::nullopt}; }
SearchRequest search_with_filter(std::string filter) {
  return SearchRequest{"dc=example,dc=org", SearchScope::BaseObject, std::move(filter), {}};
}

// The fake server plays one turn for each request, in order, and passes the request's message id
// to the reply function.
TEST(ConnectionTest, BindExtendedAndSearchShareOneConversation) {
  IoHarness harness;
  FakeLdapServer server({
      FakeTurn{[](std::int32_t id) { return testbed::bind_response(id, 49, "no identity"); }},
      FakeTurn{[](std::int32_t id) {
        return testbed::extended_response(id, 0, who_am_i_oid, "dn:uid=ann,ou=people,dc=example,dc=org");
      }},
      FakeTurn{[](std::int32_t id) {
        return testbed::concatenated(
            {testbed::search_entry(id, "dc=example,dc=org", {}), testbed::search_done(id, 0)});
      }},
  });
  // The closure is a temporary and the coroutine reads its captures through it. That holds because
  // harness.run finishes within the same full expression; storing the coroutine for later would
  // leave it with dangling captures.
  auto outcome = harness.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto connection = co_await Connection::open(server.url(), nullptr, harness.worker_executor());
    std::vector<std::string> seen;
    auto bound = co_await connection->bind(external_bind());
    seen.push_back(bound ? render_result(bound->result) : display_text(bound.error()));
    auto identity = co_await connection->extended(who_am_i());
    seen.push_back(identity ? identity->value.value_or("no value") : display_text(identity.error()));
    auto found = co_await connection->search(search_with_filter("(objectClass=*)"));
    seen.push_back(found ? found->entries.at(0).dn : display_text(found.error()));
    co_return seen;
  }());
  // A rejected bind is the server's answer, not a failure of the exchange.
  EXPECT_EQ(outcome, (std::vector<std::string>{"rc=49 (invalidCredentials), dn: \"\", text: \"no identity\"",
                                               "dn:uid=ann,ou=people,dc=example,dc=org", "dc=example,dc=org"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);
  // Message ids count up from 1 on a connection, so the bind carries 1 and the extended request 2.
  EXPECT_EQ(requests[0], encode_bind_request(1, external_bind()));
  EXPECT_EQ(requests[1], encode_extended_request(2, who_am_i()));
}

TEST(ConnectionTest, AFilterThatDoesNotParseFailsBeforeAnythingIsSent) {
  IoHarness harness;
  FakeLdapServer server({});
  auto outcome = harness.run([&]() -> asio::awaitable<std::string> {
    auto connection = co_await Connection::open(server.url(), nullptr, harness.worker_executor());
    // The filter lacks its closing parenthesis. The error must come from the parser on this side,
    // since the server has no turn to answer with.
    auto found = co_await connection->search(search_with_filter("(uid="));
    co_return found ? "found" : display_text(found.error());
  }());
  EXPECT_EQ(outcome, "filter parse error");
  // The connection is a local of the coroutine and closes when that ends. Waiting for the close
  // first makes the empty list of requests final.
  EXPECT_TRUE(server.wait_for_client_close());
  EXPECT_TRUE(server.requests().empty());
}

TEST(ConnectionTest, AMovedFromConnectionRefusesRequests) {
  IoHarness harness;
  FakeLdapServer server({});
  auto outcome = harness.run([&]() -> asio::awaitable<std::string> {
    auto connection = co_await Connection::open(server.url(), nullptr, harness.worker_executor());
    // The expected still holds a Connection, but a moved-from one. Since kept stays alive, the
    // refusal below comes from the empty handle and not from a connection that was closed.
    Connection kept = std::move(*connection);
    auto bound = co_await connection->bind(external_bind());
    co_return bound ? "bound" : display_text(bound.error());
  }());
  EXPECT_EQ(outcome, "op send error: channel closed");
}

// Callers that ask at the same time share the connection: their requests queue up behind each
// other, each gets its own answer, and the connection goes on serving one caller at a time.
TEST(ConnectionTest, RequestsSentTogetherAreEachAnsweredAndTheConnectionGoesOn) {
  IoHarness harness;
  const std::string url = testbed::Directory::shared().ldap_url();
  auto outcome = harness.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto connection = co_await Connection::open(url, nullptr, harness.worker_executor());
    // Sized beforehand, so that each caller writes its own slot and the order in which the answers
    // arrive does not matter.
    std::vector<std::string> seen(4);
    // A named closure, because the coroutines made from it read their captures through it and it
    // has to outlive them all.
    auto ask = [&](std::size_t index) -> asio::awaitable<void> {
      auto identity = co_await connection->extended(who_am_i());
      seen[index] = identity ? render_result(identity->result) : display_text(identity.error());
    };
    using namespace asio::experimental::awaitable_operators;
    // The joined awaitable completes when the three callers are done. The fourth request then
    // shows that the connection is still usable.
    co_await (ask(0) && ask(1) && ask(2));
    co_await ask(3);
    co_return seen;
  }());
  EXPECT_EQ(outcome, std::vector<std::string>(4, "rc=0 (success), dn: \"\", text: \"\""));
}

}  // namespace
}  // namespace directory::ldap

// A run of the shared frame against servers that never answer, with the session's limits made
// short: each way ends with exit status 1, the texts the programs would give after 30 s or
// 120 s, and no document; a slow server that keeps sending is waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "log_lines.h"
#include "testbed/fake_ldap_server.h"
#include "testbed/silent_listener.h"
#include "testbed/testbed.h"

namespace {

using namespace std::chrono_literals;
using testbed::Bytes;
using testbed::FakeLdapServer;
using testbed::FakeTurn;

// Runs TIME_LIMITS_PROGRAM against scripted servers and compares its exit status, standard output
// and standard error as whole texts. Each test lists the turns a fake server answers with, builds
// the server from them and hands its URL to run_against. When the list runs out, the server falls
// silent, which is how a test picks the moment the program is left waiting. The expected output is
// put together from the small text helpers below, so a changed message or limit has to be changed
// there too.
constexpr const char* kBase = "dc=fake,dc=test";
const std::string kPeople = std::string("ou=people,") + kBase;

// The 0.4 s is part of the expected text, so it has to agree with the limit the program under test
// sets for itself.
const std::string kSilence = "I/O error: no data from the server for 0.4 s";
const std::string kSilenceWarning = "<time>  WARN directory::connection: LDAP connection error: " + kSilence + "\n";

std::string error_line(const std::string& text) { return "<time> ERROR time_limits: " + text + "\n"; }

std::string search_failure(const std::string& message) {
  return "LDAP search (base: '" + kPeople + "', scope: one, filter: '(objectClass=person)', attributes: uid) failed: " +
         message + "\n  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b '" + kPeople +
         "' -s one '(objectClass=person)' uid";
}

FakeTurn answer(std::function<Bytes(std::int32_t)> reply) { return FakeTurn{std::move(reply)}; }

// The turns that get a client through bind and identity check, ready for a search. Each reply is
// built from the id of the request it answers, because an LDAP client matches responses to
// requests by message id.
std::vector<FakeTurn> bound_session() {
  return {answer([](std::int32_t id) { return testbed::bind_response(id, 0); }), answer([](std::int32_t id) {
            return testbed::extended_response(id, 0, std::nullopt, std::string("dn:uid=reader,") + kPeople);
          })};
}

Bytes person(std::int32_t id, int number) {
  const std::string uid = "user" + std::to_string(number);
  return testbed::search_entry(id, "uid=" + uid + "," + kPeople, {{"uid", {uid}}});
}

testbed::RunResult run_against(const std::string& url) {
  // The real directory only lends the scenario for the setup; the URL passed beside it points the
  // program at the fake server.
  const testbed::Scenario& scenario = testbed::Directory::shared().scenario("time-limits", "");
  testbed::ProgramSetup setup = testbed::setup_for(scenario, url);
  setup.environment = {{"NO_COLOR", "1"}, {"DIRECTORY_LOG", "warn"}};
  // Far above the 0.4 s limit, so a program that fails to give up is ended here instead of
  // blocking the test run.
  setup.time_limit = std::chrono::seconds(20);
  return testbed::run_program(TIME_LIMITS_PROGRAM, setup);
}

void expect_failed_run(const testbed::RunResult& run, const std::string& output) {
  EXPECT_EQ(run.exit_code, 1) << run.describe();
  // Equality over the whole text also shows that no part of a document was printed before the
  // error.
  EXPECT_EQ(e2e::without_timestamps(run.out), output);
  EXPECT_EQ(run.err, "");
}

TEST(TimeLimits, AConnectThatNeverCompletesFailsTheOpenWithTheSystemsText) {
  // With the accept queue full the connection is never established, so the system's own text is
  // expected and no warning about silence comes before it.
  const testbed::SilentListener listener(testbed::AcceptQueue::Full);
  expect_failed_run(run_against(listener.url()),
                    error_line("ldap client Ldap error: I/O error: Connection timed out (os error 110)"));
}

TEST(TimeLimits, AServerSilentBeforeTheBindEndsTheDriverAndTheOpen) {
  // Without any turns, the very first request, the bind, stays unanswered.
  const FakeLdapServer server({});
  expect_failed_run(run_against(server.url()),
                    kSilenceWarning + error_line("ldap client Ldap error: result recv error: channel closed: " + kSilence));
}

TEST(TimeLimits, AServerSilentInTheMiddleOfASearchFailsTheSearch) {
  std::vector<FakeTurn> turns = bound_session();
  // Two entries arrive but no search_done, so the client has a partial result that must not show
  // up in the output.
  turns.push_back(answer([](std::int32_t id) { return testbed::concatenated({person(id, 1), person(id, 2)}); }));
  const FakeLdapServer server(std::move(turns));
  expect_failed_run(run_against(server.url()),
                    kSilenceWarning + error_line(search_failure("premature end of search stream: " + kSilence)));
}

// One entry every 150 ms, for three times the limit of 0.4 s.
TEST(TimeLimits, ASlowSearchThatKeepsSendingIsWaitedFor) {
  constexpr int entry_count = 8;
  std::vector<FakeTurn> turns = bound_session();
  turns.push_back(answer([](std::int32_t id) { return person(id, 0); }));
  std::string document = "[\"uid=user0," + kPeople + "\"";
  for (int number = 1; number < entry_count; ++number) {
    // The number is captured by value because the reply is built after this loop variable is gone.
    turns.push_back(FakeTurn{[number](std::int32_t id) { return person(id, number); }, false, false, 150ms});
    document += ",\"uid=user" + std::to_string(number) + "," + kPeople + "\"";
  }
  // Seven delayed entries and this closing message make 8 x 150 ms = 1.2 s. Each gap stays below
  // 0.4 s while the sum is well above it, so a limit on the whole search would fail here and a
  // limit on silence does not.
  turns.push_back(FakeTurn{[](std::int32_t id) { return testbed::search_done(id, 0); }, false, false, 150ms});
  const FakeLdapServer server(std::move(turns));
  const testbed::RunResult run = run_against(server.url());
  EXPECT_EQ(run.exit_code, 0) << run.describe();
  EXPECT_EQ(run.out, document + "]\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace

// The connection driver when its connection breaks, or its handle lets go, at any one step of a
// conversation: each run of a scenario stops it at the next step, until a run gets through. Every
// request is answered once, with its reply or with the failure, nothing is left waiting, and the
// transport is never used after it has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "directory/ldap/io/driver.h"
#include "log_capture.h"
#include "scripted_driver.h"
#include "testbed/fake_ldap_server.h"

namespace directory::ldap {
namespace {

using test_support::Answer;
using test_support::Asking;
using test_support::ScriptedDriver;
using test_support::ScriptRecord;
using test_support::ScriptStep;
using test_support::sent;
using test_support::written;

// A conversation as the server sees it, and which of its steps carry each request's reply.
class Conversation {
 public:
  Conversation& write() {
    script_.push_back(written());
    return *this;
  }
  Conversation& reply(std::int32_t message_id, testbed::Bytes bytes) {
    script_.push_back(sent(std::move(bytes)));
    replies_[message_id].push_back(script_.size());
    return *this;
  }

  const std::vector<ScriptStep>& script() const { return script_; }
  const std::vector<std::size_t>& reply_steps(std::int32_t message_id) const { return replies_.at(message_id); }

 private:
  std::vector<ScriptStep> script_;
  std::map<std::int32_t, std::vector<std::size_t>> replies_;  // steps from 1
};

testbed::Bytes person(std::int32_t id, const char* uid) {
  return testbed::search_entry(id, std::string("uid=") + uid + ",ou=people,dc=example,dc=org", {{"uid", {uid}}});
}

struct Scenario {
  const char* name;
  Conversation conversation;
  std::vector<std::vector<Asking>> requesters;  // each starts at once
};

std::vector<Scenario> scenarios() {
  std::vector<Scenario> all;
  all.push_back({"one request after another",
                 Conversation()
                     .write()
                     .reply(1, testbed::bind_response(1, 0))
                     .write()
                     .reply(2, person(2, "ann"))
                     .reply(2, person(2, "bob"))
                     .reply(2, testbed::search_done(2, 0))
                     .write()
                     .reply(3, testbed::bind_response(3, 0)),
                 {{{1, RequestKind::Bind}, {2, RequestKind::Search}, {3, RequestKind::Bind}}}});
  all.push_back({"requests that overlap",
                 Conversation()
                     .write()
                     .write()
                     .reply(1, person(1, "ann"))
                     .reply(2, testbed::bind_response(2, 0))
                     .reply(1, testbed::concatenated({person(1, "bob"), testbed::search_done(1, 0)}))
                     .write()
                     .reply(3, testbed::bind_response(3, 0)),
                 {{{1, RequestKind::Search}}, {{2, RequestKind::Bind}, {3, RequestKind::Bind}}}});
  return all;
}

std::string reply_text(const Asking& asking) { return asking.kind == RequestKind::Search ? "found 2" : "bound"; }

bool was_written(const Asking& asking, const ScriptRecord& record) {
  return std::ranges::find(record.writes, test_support::encoded(asking)) != record.writes.end();
}

// How a run went, gathered before anything is checked.
struct Outcome {
  std::vector<std::vector<Answer>> answers;  // as the handle was about to let go
  ScriptRecord record;
  bool ended = false;  // once it had let go
  std::vector<std::string> warnings;
};

// Runs `scenario`, breaking its connection at `break_at`, or letting go after `handlers`.
Outcome run(const Scenario& scenario, std::optional<std::size_t> break_at, std::optional<std::size_t> handlers) {
  test_support::WarningCapture capture;
  ScriptedDriver driver(scenario.conversation.script(), break_at);
  for (const auto& requests : scenario.requesters) {
    driver.ask(requests);
  }
  if (handlers) {
    driver.run_handlers(*handlers);
  } else {
    driver.run();
  }
  Outcome ran{driver.answers(), driver.record(), false, {}};
  driver.let_go();
  if (handlers) {
    ran.answers = driver.answers();
  }
  ran.record = driver.record();
  ran.ended = driver.ended();
  ran.warnings = capture.warnings();
  return ran;
}

// What a request must have heard when the run ended with `cause`, or quietly.
std::string expected_answer(const Asking& asking, const Answer& answer, const Conversation& conversation,
                            const ScriptRecord& record, const std::optional<std::string>& cause) {
  const auto& steps = conversation.reply_steps(asking.message_id);
  const auto taken = std::ranges::count_if(steps, [&](std::size_t step) { return step <= record.steps_taken; });
  if (taken == static_cast<std::ptrdiff_t>(steps.size())) {
    return reply_text(asking);
  }
  if (!cause) {
    // Taken by the channel, a request is dropped with it, sent or not.
    return answer.handed_over ? "result recv error: channel closed" : "op send error: channel closed";
  }
  // Refused before it reached the transport; the rest had been handed over.
  if (!was_written(asking, record)) {
    return "op send error: channel closed: " + *cause;
  }
  if (taken > 0) {
    return "premature end of search stream: " + *cause;
  }
  return "result recv error: channel closed: " + *cause;
}

void expect_answers(const Scenario& scenario, const Outcome& ran, const std::optional<std::string>& cause) {
  for (std::size_t requester = 0; requester < scenario.requesters.size(); ++requester) {
    for (std::size_t number = 0; number < scenario.requesters[requester].size(); ++number) {
      const Asking& asking = scenario.requesters[requester][number];
      const Answer& answer = ran.answers[requester][number];
      EXPECT_EQ(answer.text, expected_answer(asking, answer, scenario.conversation, ran.record, cause))
          << "message " << asking.message_id;
    }
  }
}

TEST(DriverBreaks, ABreakAtAnyStepAnswersEveryRequestWithTheFailureAndLeavesNothingWaiting) {
  test_support::install_connection_log();
  const std::string cause = display_text(test_support::broken_connection());
  for (const Scenario& scenario : scenarios()) {
    bool got_through = false;
    for (std::size_t break_at = 1; !got_through && break_at < 100; ++break_at) {
      SCOPED_TRACE(std::string(scenario.name) + ", breaking at step " + std::to_string(break_at));
      const Outcome ran = run(scenario, break_at, std::nullopt);
      got_through = !ran.record.broke;
      // As the handle was about to let go: a requester that waits for its answer never would.
      expect_answers(scenario, ran, got_through ? std::nullopt : std::optional(cause));
      EXPECT_EQ(ran.record.calls_after_end, 0U);
      EXPECT_TRUE(ran.ended) << "something still waits";
      EXPECT_EQ(ran.warnings,
                got_through ? std::vector<std::string>{} : std::vector<std::string>{"LDAP connection error: " + cause});
    }
    EXPECT_TRUE(got_through) << scenario.name << " never got through";
  }
}

// The handle lets go while the driver is in the middle of something: after each handler in
// turn, until the conversation is over first. The driver ends quietly whatever it was doing;
// what had not been answered hears that the channel closed.
TEST(DriverBreaks, LettingGoAtAnyStepEndsTheDriverQuietly) {
  test_support::install_connection_log();
  for (const Scenario& scenario : scenarios()) {
    bool got_through = false;
    for (std::size_t handlers = 0; !got_through && handlers < 1000; ++handlers) {
      SCOPED_TRACE(std::string(scenario.name) + ", letting go after " + std::to_string(handlers) + " handlers");
      const Outcome ran = run(scenario, std::nullopt, handlers);
      got_through = ran.record.steps_taken == scenario.conversation.script().size();
      expect_answers(scenario, ran, std::nullopt);
      EXPECT_EQ(ran.record.calls_after_end, 0U);
      EXPECT_TRUE(ran.ended) << "something still waits";
      EXPECT_EQ(ran.warnings, std::vector<std::string>{});
    }
    EXPECT_TRUE(got_through) << scenario.name << " never got through";
  }
}

}  // namespace
}  // namespace directory::ldap

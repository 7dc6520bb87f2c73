// The driver's silence watch on the manual clock: a request that hears nothing for the reply
// limit ends the connection at that very moment, every byte starts the silence anew, and a
// connection with nothing waiting may stay silent for as long as it likes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "log_capture.h"
#include "scripted_driver.h"
#include "testbed/fake_ldap_server.h"

namespace directory::ldap {
namespace {

using namespace std::chrono_literals;
using test_support::Asking;
using test_support::ManualClock;
using test_support::ScriptedDriver;
using test_support::ScriptStep;
using test_support::sent;
using test_support::written;

// `id` is the message id of the search being answered, and `number` only keeps the entries apart:
// person(1, 2) is the entry uid=user2 for request 1.
testbed::Bytes person(std::int32_t id, int number) {
  const std::string uid = "user" + std::to_string(number);
  return testbed::search_entry(id, "uid=" + uid + ",ou=people,dc=example,dc=org", {{"uid", {uid}}});
}

// One caller with its requests, and the moment on the manual clock at which it begins to ask.
// Cases with two requesters let requests overlap or leave a pause between them.
struct Requester {
  std::vector<Asking> requests;
  ManualClock::duration starts;
};

// An expected answer with the exact moment it is due, counted from the same zero as `starts` and
// the times in the scripts.
struct Heard {
  std::string text;
  ManualClock::duration at;
};

// Fractional milliseconds, so that a step of one nanosecond still shows in the compared text: 1s -
// 1ns becomes 999.999999 with the six decimals of std::to_string, and cannot be taken for
// 1000.000000.
double ms(ManualClock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

struct Watched {
  std::vector<std::string> heard;  // "{answer} at {time} ms", by requester, in order
  bool ended = false;              // once the handle had let go
  std::vector<std::string> warnings;
};

// Runs the conversation against a reply limit of 1 s until nothing is left but to wait for ever.
Watched watch(const std::vector<ScriptStep>& script, const std::vector<Requester>& requesters) {
  // The capture is set up before the driver, so that a warning from its very first step is
  // recorded too.
  test_support::WarningCapture capture;
  ScriptedDriver driver(script, std::nullopt, std::chrono::seconds(1));
  for (const Requester& requester : requesters) {
    driver.ask(requester.requests, requester.starts);
  }
  driver.run();
  Watched watched;
  // The answers are collected before the handle lets go. Letting go closes the channel and so
  // answers whatever still waits, which would hide a request that the silence watch had failed to
  // end.
  for (const auto& answers : driver.answers()) {
    for (const auto& answer : answers) {
      watched.heard.push_back(answer.text + " at " + std::to_string(ms(answer.at)) + " ms");
    }
  }
  driver.let_go();
  watched.ended = driver.ended();
  // Read last, so that a warning logged while letting go counts as well.
  watched.warnings = capture.warnings();
  return watched;
}

TEST(DriverSilence, ARequestThatHearsNothingForTheLimitEndsTheConnectionThenAndNotBefore) {
  test_support::install_connection_log();
  const std::string silence = "I/O error: no data from the server for 1 s";
  const Asking bind1{1, RequestKind::Bind};
  const Asking bind2{2, RequestKind::Bind};
  const Asking search1{1, RequestKind::Search};
  struct Case {
    const char* name;
    std::vector<ScriptStep> script;
    std::vector<Requester> requesters;
    std::vector<Heard> heard;  // by requester, in order
    // True when the silence ends the connection. It decides whether exactly one warning or none at
    // all is expected.
    bool fails;
  };
  // Script times are absolute, not gaps: a bind asked at 5 s and answered at 5500 ms has waited
  // 500 ms. The limit of 1 s runs from the last byte heard, or from the request if that came later
  // to an idle connection. Part of a record at 900 ms therefore moves the end to 1900 ms, and an
  // entry at 400 ms moves it to 1400 ms. A further request moves nothing: asked at 600 ms, it
  // still fails at 1 s along with the one asked at 0.
  const Case cases[] = {
      {"a reply within the limit",
       {written(), sent(testbed::bind_response(1, 0), 750ms)},
       {{{bind1}, 0s}},
       {{"bound", 750ms}},
       false},
      {"a reply just inside the limit",
       {written(), sent(testbed::bind_response(1, 0), 1s - 1ns)},
       {{{bind1}, 0s}},
       {{"bound", 1s - 1ns}},
       false},
      {"a reply half a limit late",
       {written(), sent(testbed::bind_response(1, 0), 1500ms)},
       {{{bind1}, 0s}},
       {{"result recv error: channel closed: " + silence, 1s}},
       true},
      {"the silence counts from the request, not from the start",
       {written(), sent(testbed::bind_response(1, 0), 5500ms)},
       {{{bind1}, 5s}},
       {{"bound", 5500ms}},
       false},
      {"a second request does not put off the first one's limit",
       {written(), written(), sent(testbed::bind_response(1, 0), 1300ms), sent(testbed::bind_response(2, 0), 1300ms)},
       {{{bind1}, 0s}, {{bind2}, 600ms}},
       {{"result recv error: channel closed: " + silence, 1s}, {"result recv error: channel closed: " + silence, 1s}},
       true},
      {"part of a record just inside the limit, then the reply",
       {written(), test_support::arriving(900ms), sent(testbed::bind_response(1, 0), 1800ms)},
       {{{bind1}, 0s}},
       {{"bound", 1800ms}},
       false},
      {"part of a record, then silence",
       {written(), test_support::arriving(900ms), sent(testbed::bind_response(1, 0), 2500ms)},
       {{{bind1}, 0s}},
       {{"result recv error: channel closed: " + silence, 1900ms}},
       true},
      {"a search that keeps sending for three limits",
       {written(), sent(person(1, 1), 900ms), sent(person(1, 2), 1800ms), sent(person(1, 3), 2700ms),
        sent(testbed::search_done(1, 0), 3600ms)},
       {{{search1}, 0s}},
       {{"found 3", 3600ms}},
       false},
      {"a search that falls silent after its first entry",
       {written(), sent(person(1, 1), 400ms), sent(testbed::search_done(1, 0), 1500ms)},
       {{{search1}, 0s}},
       {{"premature end of search stream: " + silence, 1400ms}},
       true},
      {"silence with nothing waiting, before the first request and between two",
       {written(), sent(testbed::bind_response(1, 0), 3s), written(), sent(testbed::bind_response(2, 0), 10s)},
       {{{bind1}, 3s}, {{bind2}, 10s}},
       {{"bound", 3s}, {"bound", 10s}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Watched watched = watch(c.script, c.requesters);
    std::vector<std::string> expected;
    for (const Heard& heard : c.heard) {
      // This must be built exactly as watch() builds its lines, since text and time are compared
      // as one string.
      expected.push_back(heard.text + " at " + std::to_string(ms(heard.at)) + " ms");
    }
    EXPECT_EQ(watched.heard, expected);
    EXPECT_TRUE(watched.ended) << "something still waits";
    EXPECT_EQ(watched.warnings,
              c.fails ? std::vector<std::string>{"LDAP connection error: " + silence} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace directory::ldap

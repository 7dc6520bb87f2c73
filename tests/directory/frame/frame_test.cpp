/*
 * Runs run_frame in forked children and compares what they leave: exit status, standard output and
 * standard error. The coroutines defined between the tests are the routines handed to the frame;
 * they get a worker executor and return std::nullopt for success or a text for failure. Success
 * exits with 0, a failure becomes a log record on standard output and status 1, and a fatal stop
 * becomes a report on standard error and status 101. Forking keeps the process-wide state that a
 * run changes, such as the installed log, away from the next case.
 */
#include "directory/frame/frame.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/log/log.h"
#include "testbed/forked_child.h"

namespace directory {
namespace {

using Outcome = asio::awaitable<std::optional<std::string>>;

// Puts TS for each timestamp so that whole records can be compared as strings. A timestamp of
// another shape, say with three fractional digits, stays as it is and fails the comparison.
std::string without_timestamps(const std::string& out) {
  static const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  return std::regex_replace(out, timestamp, "TS");
}

// Every fatal stop of the frame names its place in the source tree, never the build machine's path.
bool starts_as_abort_report(const std::string& err) {
  // Line and column stay open, so that edits to frame.cpp do not break the tests.
  static const std::regex report_start(R"(^fatal stop at src/directory/frame/frame\.cpp:\d+:\d+: )");
  return std::regex_search(err, report_start);
}

Outcome print_and_succeed(asio::any_io_executor /*worker*/) {
  print_document(R"({"a":1})");
  co_return std::nullopt;
}

// The same document in pieces, one of them empty, so that the line feed joins a short batch.
Outcome print_pieces_and_succeed(asio::any_io_executor /*worker*/) {
  // The callback keeps no state and would hand out the same four pieces again, so the document
  // comes out once only if a batch that is not filled ends it.
  print_document([](std::span<std::string_view> batch) {
    const std::array<std::string_view, 4> pieces{"{", R"("a")", "", ":1}"};
    std::ranges::copy(pieces, batch.begin());
    return pieces.size();
  });
  co_return std::nullopt;
}

// The line feed shows that a text of two lines stays one record and is written unescaped.
Outcome fail_with_chained_text(asio::any_io_executor /*worker*/) { co_return "Failed to connect to LDAP: x\nReferenced by: cn=p"; }

TEST(Frame, SuccessPrintsOnlyTheDocument) {
  // Both ways of printing must give the same bytes. Neither routine supplies the final line feed,
  // so print_document has to add it.
  for (const auto routine : {print_and_succeed, print_pieces_and_succeed}) {
    const auto outcome = testbed::run_forked([routine] { return run_frame("crewlist", routine); });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, "{\"a\":1}\n");
    EXPECT_EQ(outcome.err, "");
  }
}

struct FailureCase {
  std::string target;
  std::optional<std::string> no_color;
  std::string out;
};

// Records made inside the routine carry "do_search: " before their target. Here the target follows
// the level directly, because the failure is recorded outside the span.
TEST(Frame, FailureWritesOneErrorRecordWithoutSpanAndExitsWithOne) {
  const std::vector<FailureCase> cases{
      {"crewlist", "1", "TS ERROR crewlist: Failed to connect to LDAP: x\nReferenced by: cn=p\n"},
      {"rollcall", "1", "TS ERROR rollcall: Failed to connect to LDAP: x\nReferenced by: cn=p\n"},
      {"crewlist", std::nullopt,
       "\x1b[2mTS\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mcrewlist\x1b[0m\x1b[2m:\x1b[0m "
       "Failed to connect to LDAP: x\nReferenced by: cn=p\n"},
  };
  for (const auto& example : cases) {
    const auto outcome = testbed::run_forked([&] { return run_frame(example.target, fail_with_chained_text); },
                                              {{{"NO_COLOR", example.no_color}}});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(without_timestamps(outcome.out), example.out);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(Frame, FailureRecordThatTheFilterHoldsBackLeavesOnlyTheStatus) {
  // "off" silences all targets, while "rollcall=trace" opens a target other than the crewlist that
  // this run records under. Either way the status alone tells of the failure.
  for (const std::string filter : {"off", "rollcall=trace"}) {
    const auto outcome = testbed::run_forked([] { return run_frame("crewlist", fail_with_chained_text); },
                                              {{{"DIRECTORY_LOG", filter}}});
    EXPECT_EQ(outcome.exit_status, 1) << filter;
    EXPECT_EQ(outcome.out, "") << filter;
    EXPECT_EQ(outcome.err, "") << filter;
  }
}

TEST(Frame, FailureRecordThatCannotBeWrittenIsReportedAndTheStatusStaysOne) {
  testbed::ForkOptions options;
  // The record itself goes to standard output, so its loss can only be told on standard error. The
  // status stays 1, unlike the 101 for a document that cannot be written.
  options.output = testbed::ForkedOutput::Full;
  const auto outcome = testbed::run_forked([] { return run_frame("crewlist", fail_with_chained_text); }, options);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err, "failed to write a log record to standard output: No space left on device (os error 28)\n");
}

// Four ints of four bytes are the 16 bytes that the leak report has to name.
Outcome lose_memory_and_fail(asio::any_io_executor /*worker*/) {
  // Volatile, so that the allocation stays and its only pointer is really overwritten.
  int* volatile lost = new int[4];
  lost = nullptr;
  static_cast<void>(lost);
  co_return "failed";
}

// LeakSanitizer normally does its check from an exit handler. A run that leaves without those
// handlers reports a leak only if the check is asked for before the process ends.
TEST(Frame, FailedRunIsCheckedForLeaksAlthoughItSkipsTheExitHandlers) {
#ifndef DIRECTORY_SANITIZED
  GTEST_SKIP() << "only address-sanitized builds look for leaks";
#endif
  const auto outcome = testbed::run_forked([] { return run_frame("crewlist", lose_memory_and_fail); });
  EXPECT_NE(outcome.err.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("16 byte(s) leaked in 1 allocation(s)"), std::string::npos) << outcome.err;
}

Outcome record_on_both_sides(asio::any_io_executor worker) {
  // Taken where the routine starts; the later steps compare their own thread with it.
  const auto main_thread = std::this_thread::get_id();
  log::record(log::Level::Debug, "crewlist", "Now processing entry {}", "x");
  // The routine is suspended until the worker's coroutine is done, which fixes the order of the
  // records, and use_awaitable then resumes it on its own executor.
  co_await asio::co_spawn(
      worker,
      [main_thread]() -> asio::awaitable<void> {
        log::record(log::Level::Debug, "crewlist", "{}",
                    std::this_thread::get_id() == main_thread ? "on the main thread" : "on a worker");
        co_return;
      },
      asio::use_awaitable);
  log::record(log::Level::Debug, "crewlist", "{}",
              std::this_thread::get_id() == main_thread ? "back on the main thread" : "left on a worker");
  log::record(log::Level::Debug, "other", "another target");
  print_document("[]");
  co_return std::nullopt;
}

TEST(Frame, RunsTheRoutineOnTheMainThreadInsideItsSpan) {
  const auto outcome = testbed::run_forked([] { return run_frame("crewlist", record_on_both_sides); },
                                            {{{"DIRECTORY_LOG", "debug"}, {"NO_COLOR", "1"}}});
  EXPECT_EQ(outcome.exit_status, 0);
  // The worker's record has no "do_search: ", so the span must not follow work to another thread,
  // yet it must be in force again when the routine resumes. The document comes after the records
  // on the same stream.
  EXPECT_EQ(without_timestamps(outcome.out),
            "TS DEBUG do_search: crewlist: Now processing entry x\n"
            "TS DEBUG crewlist: on a worker\n"
            "TS DEBUG do_search: crewlist: back on the main thread\n"
            "TS DEBUG do_search: other: another target\n"
            "[]\n");
}

// With crewlist=warn the routine's three crewlist records are dropped. The record for "other"
// passes, and its missing "do_search: " shows that no span was opened.
TEST(Frame, OpensNoSpanWhenInfoIsOffForTheProgramsTarget) {
  const auto outcome = testbed::run_forked([] { return run_frame("crewlist", record_on_both_sides); },
                                            {{{"DIRECTORY_LOG", "crewlist=warn,other=debug"}, {"NO_COLOR", "1"}}});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(without_timestamps(outcome.out), "TS DEBUG other: another target\n[]\n");
}

Outcome leave_work_behind(asio::any_io_executor worker) {
  // The spawned closure shares the timer, which therefore outlives this routine while the wait is
  // pending.
  auto timer = std::make_shared<asio::steady_timer>(worker, std::chrono::hours(24));
  asio::co_spawn(
      worker, [timer]() -> asio::awaitable<void> { co_await timer->async_wait(asio::use_awaitable); },
      asio::detached);
  print_document("{}");
  co_return std::nullopt;
}

// The wait left on the worker lasts 24 hours, so a shutdown that let it finish would never return
// in a test run.
TEST(Frame, SuccessShutsTheRuntimeDownWithBackgroundWorkPending) {
  const auto outcome = testbed::run_forked([] { return run_frame("crewlist", leave_work_behind); });
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "{}\n");
}

struct BrokenOutputCase {
  testbed::ForkedOutput output;
  std::string system_error;
};

TEST(Frame, DocumentThatCannotBeWrittenIsAFatalStop) {
  const std::vector<BrokenOutputCase> cases{
      {testbed::ForkedOutput::Closed, "Bad file descriptor (os error 9)"},
      {testbed::ForkedOutput::Full, "No space left on device (os error 28)"},
      {testbed::ForkedOutput::BrokenPipe, "Broken pipe (os error 32)"},
  };
  for (const auto& example : cases) {
    // Three kinds of broken output times two ways of printing make six children.
    for (const auto routine : {print_and_succeed, print_pieces_and_succeed}) {
      testbed::ForkOptions options;
      options.output = example.output;
      const auto outcome = testbed::run_forked([routine] { return run_frame("crewlist", routine); }, options);
      // Writing to a broken pipe raises SIGPIPE, which by default kills the process. Signal 0
      // shows that the child lived on to report the error and exit by itself.
      EXPECT_EQ(outcome.signal, 0) << example.system_error;
      EXPECT_EQ(outcome.exit_status, 101) << example.system_error;
      EXPECT_TRUE(starts_as_abort_report(outcome.err)) << outcome.err;
      EXPECT_NE(outcome.err.find(" Failed writing the document to standard output: "), std::string::npos)
          << outcome.err;
      EXPECT_TRUE(outcome.err.ends_with(": " + example.system_error + "\n")) << outcome.err;
    }
  }
}

Outcome throw_from_the_routine(asio::any_io_executor /*worker*/) {
  // The co_return below is never reached, but it makes this function a coroutine, so that the
  // exception leaves the awaited routine and not the call that creates it.
  throw std::runtime_error("a routine gone wrong");
  co_return std::nullopt;
}

struct FatalStopCase {
  std::string name;
  std::function<int()> body;
  // A fragment to be found in the report, not its whole text.
  std::string report;
};

TEST(Frame, FatalStopsWriteAnAbortReportAndExitWith101) {
  const std::vector<FatalStopCase> cases{
      {"exception", [] { return run_frame("crewlist", throw_from_the_routine); }, ": a routine gone wrong"},
      {"logging installed before",
       [] {
         // The first install has to succeed so that the frame's own becomes the second. Status 99
         // sets a failed preparation apart from the expected 101.
         if (!log::install()) {
           return 99;
         }
         return run_frame("crewlist", print_and_succeed);
       },
       ": Unable to install global subscriber: "},
  };
  for (const auto& example : cases) {
    // Even with all levels let through, standard output must stay empty: a fatal stop is no log
    // record.
    const auto outcome = testbed::run_forked(example.body, {{{"DIRECTORY_LOG", "trace"}}});
    EXPECT_EQ(outcome.exit_status, 101) << example.name;
    EXPECT_EQ(outcome.out, "") << example.name;
    EXPECT_TRUE(starts_as_abort_report(outcome.err)) << outcome.err;
    EXPECT_NE(outcome.err.find(example.report), std::string::npos) << outcome.err;
  }
}

TEST(Frame, RuntimeThatCannotBeBuiltIsAFatalStop) {
#ifdef DIRECTORY_SANITIZED
  GTEST_SKIP() << "the sanitizers' own checks need descriptors that the limit takes away";
#endif
  // The limit is set inside the child, so the test process keeps its own descriptors.
  const auto outcome = testbed::run_forked([] {
    // Standard input, output and error take the only three descriptors allowed.
    const rlimit limit{3, 3};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return 99;
    }
    return run_frame("crewlist", print_and_succeed);
  });
  EXPECT_EQ(outcome.exit_status, 101);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(starts_as_abort_report(outcome.err)) << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with(": Failed building the Runtime: Too many open files (os error 24)\n")) << outcome.err;
}

}  // namespace
}  // namespace directory

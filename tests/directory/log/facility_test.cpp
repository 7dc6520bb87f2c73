/*
 * Checks logging from end to end in forked children: installation, spans, filtering, colour,
 * failed writes and concurrent writers. The logger belongs to the whole process and installs only
 * once, so every test gets a child of its own, whose body installs it under the environment passed
 * in the fork options. The parent then judges the exit status and the text captured from standard
 * output and standard error. An expectation that failed inside a child would not reach the
 * parent's test result, which is why the bodies answer with a return value.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "directory/log/log.h"
#include "testbed/forked_child.h"

namespace directory::log {
namespace {

// Every timestamp becomes TS, so that the rest of the output can be compared exactly. The padding
// of the level stays visible: an INFO line starts with "TS  INFO", with two blanks.
std::string without_timestamps(const std::string& out) {
  static const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  return std::regex_replace(out, timestamp, "TS");
}

// NO_COLOR keeps style sequences out of the captured text, which the tests compare literally.
testbed::ForkOptions with_filter(std::string directives) {
  return {{{"DIRECTORY_LOG", std::move(directives)}, {"NO_COLOR", "1"}}};
}

// 99 differs from the other statuses the tests use (0, 1, 7 and 101), so a failed installation
// cannot pass for a result.
int install_or_fail() { return install() ? 0 : 99; }

TEST(Facility, RecordsCarryTheSpansEnteredOnTheirOwnThread) {
  const auto outcome = testbed::run_forked(
      [] {
        if (install_or_fail() != 0) {
          return 99;
        }
        {
          const Span outer(Level::Info, "crewlist", "do_search");
          {
            // The filter stops at debug for this target, so the trace span must be missing from
            // the chain of the records below.
            const Span too_fine(Level::Trace, "crewlist", "too_fine");
            // Filtered by its own target: crewlist::quiet is off although crewlist itself is at
            // debug.
            const Span other_target(Level::Info, "crewlist::quiet", "quiet");
            const Span inner(Level::Info, "crewlist", "search_person", "dn", "cn=a,ou=people");
            record(Level::Debug, "crewlist", "Tried to search DN {}", "cn=a");
            // The span chain belongs to a thread, so this record shows no spans even though two
            // are open on the thread that started the worker.
            std::thread([] { record(Level::Debug, "crewlist", "on a worker"); }).join();
            record(Level::Error, "crewlist::quiet", "filtered out");
          }
          // The inner block has ended, so only do_search is left in the chain.
          record(Level::Info, "crewlist", "after the inner span");
          emit(Level::Trace, "crewlist", "below the threshold");
        }
        record(Level::Warn, "crewlist", "outside {}", "spans");
        // No directive covers rollcall, and with a valid directive present there is no default, so
        // even an error is dropped.
        record(Level::Error, "rollcall", "not covered");
        return 0;
      },
      with_filter("crewlist=debug,crewlist::quiet=off"));
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(without_timestamps(outcome.out),
            "TS DEBUG do_search:search_person{dn=\"cn=a,ou=people\"}: crewlist: Tried to search DN cn=a\n"
            "TS DEBUG crewlist: on a worker\n"
            "TS  INFO do_search: crewlist: after the inner span\n"
            "TS  WARN crewlist: outside spans\n");
}

// Two routines interleaved on one thread, or a span handed to another thread, would attach the
// wrong spans to later records: the span that is left out of turn stops the process.
TEST(Facility, StopsWhenASpanIsLeftOutOfTurn) {
  struct Case {
    const char* name;
    int (*misuse)();
    std::string report;
  };
  const Case cases[] = {
      {"the outer span first",
       [] {
         // Held by pointer so that it can be destroyed before the inner span; scoped objects would
         // leave in the right order by themselves.
         auto outer = std::make_unique<Span>(Level::Info, "crewlist", "outer");
         const Span inner(Level::Info, "crewlist", "inner");
         outer.reset();
         return 0;
       },
       "a span left at depth 1 while its thread's chain is 2 deep"},
      {"on another thread",
       [] {
         auto span = std::make_unique<Span>(Level::Info, "crewlist", "moved");
         // The span is entered on the child's first thread and destroyed on the worker, with the
         // join keeping the captured pointer alive meanwhile.
         std::thread([&span] { span.reset(); }).join();
         return 0;
       },
       "a span left on another thread than the one that entered it"},
  };
  for (const Case& c : cases) {
    const auto outcome = testbed::run_forked(
        [&c] { return install_or_fail() != 0 ? 99 : c.misuse(); }, with_filter("crewlist=info"));
    // Status 101 comes from the stop itself. A misuse that went unnoticed would reach its return
    // and give 0.
    EXPECT_EQ(outcome.exit_status, 101) << c.name;
    EXPECT_NE(outcome.err.find(c.report), std::string::npos) << c.name << ": " << outcome.err;
  }
}

// The filter lets everything through, so only the missing installation can hold back the early
// check, span and record.
TEST(Facility, EnablesNothingBeforeItIsInstalled) {
  const auto outcome = testbed::run_forked(
      [] {
        const bool early = enabled(Level::Error, "crewlist");
        const Span early_span(Level::Error, "crewlist", "early");
        emit(Level::Error, "crewlist", "before");
        if (install_or_fail() != 0) {
          return 99;
        }
        emit(Level::Error, "crewlist", "after");
        return early ? 1 : 0;
      },
      with_filter("trace"));
  EXPECT_EQ(outcome.exit_status, 0);
  // The early span is still alive when this record is written, yet it is not in the chain:
  // installing later does not bring it in.
  EXPECT_EQ(without_timestamps(outcome.out), "TS ERROR crewlist: after\n");
}

TEST(Facility, IsInstalledOnlyOnce) {
  const auto outcome = testbed::run_forked([] {
    if (install_or_fail() != 0) {
      return 99;
    }
    const auto again = install();
    // The second call has to return an error that has a text, rather than succeed or stop the
    // process.
    return !again && !display_text(again.error()).empty() ? 0 : 1;
  });
  EXPECT_EQ(outcome.exit_status, 0);
}

TEST(Facility, ReportsInvalidDirectivesAndAppliesTheValidOnes) {
  const auto outcome = testbed::run_forked(
      [] {
        if (install_or_fail() != 0) {
          return 99;
        }
        record(Level::Debug, "crewlist", "shown");
        record(Level::Trace, "crewlist", "not shown");
        return 0;
      },
      with_filter("nonsense=xyz,debug,loud"));
  EXPECT_EQ(outcome.exit_status, 0);
  // The match covers the whole of standard error, so a report about the valid debug directive, or
  // one out of order, would fail too.
  EXPECT_TRUE(std::regex_match(outcome.err, std::regex("ignoring `nonsense=xyz`: [^\n]+\nignoring `loud`: [^\n]+\n")))
      << outcome.err;
  EXPECT_EQ(without_timestamps(outcome.out), "TS DEBUG crewlist: shown\n");
}

// The comma splits the value into two directives. In the first, all that follows the equals sign
// is taken as the level, line feed included, so the reason repeats the text and has to escape it
// as well.
TEST(Facility, EscapesAnInvalidDirectiveSoThatItCannotForgeALineOnStandardError) {
  const auto outcome = testbed::run_forked(
      [] { return install_or_fail(); },
      with_filter("x\x1b[31m=debug\n2027-01-01T00:00:00.000000Z ERROR crewlist: forged,\u202edebug"));
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.err,
            R"(ignoring `x\u{1b}[31m=debug\n2027-01-01T00:00:00.000000Z ERROR crewlist: forged`: )"
            R"(`debug\n2027-01-01T00:00:00.000000Z ERROR crewlist: forged` is not a level (trace, debug, info, warn, error, off))"
            "\n"
            R"(ignoring `\u{202e}debug`: expected a level (trace, debug, info, warn, error, off) or target=level)"
            "\n");
}

TEST(Facility, ColoursUnlessNoColorIsSetAndNotEmpty) {
  // No value stands for an unset variable. An empty one counts as unset, while any other text
  // turns colour off, even "no".
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {std::nullopt, true}, {"", true}, {"1", false}, {"no", false}};
  for (const auto& [no_color, coloured] : cases) {
    const auto outcome = testbed::run_forked(
        [] {
          if (install_or_fail() != 0) {
            return 99;
          }
          // An error, because DIRECTORY_LOG is not set here and only errors pass by default.
          record(Level::Error, "crewlist", "m");
          return 0;
        },
        {{{"NO_COLOR", no_color}}});
    ASSERT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out.find('\x1b') != std::string::npos, coloured) << no_color.value_or("(unset)");
  }
}

TEST(Facility, ReportsARecordItCannotWriteAndGoesOn) {
  auto options = with_filter("error");
  options.output = testbed::ForkedOutput::Full;
  const auto outcome = testbed::run_forked(
      [] {
        if (install_or_fail() != 0) {
          return 99;
        }
        record(Level::Error, "crewlist", "lost");
        // Reaching this return shows that the failed write neither stopped the process nor changed
        // its status.
        return 7;
      },
      options);
  EXPECT_EQ(outcome.exit_status, 7);
  EXPECT_EQ(outcome.err, "failed to write a log record to standard output: No space left on device (os error 28)\n");
}

TEST(Facility, WritesEachRecordOfConcurrentThreadsInOnePiece) {
  // Far beyond the size a pipe writes atomically, so that unserialised writes would interleave.
  constexpr std::size_t message_size = 70'000;
  constexpr int threads = 8;
  constexpr int records_per_thread = 20;
  const auto outcome = testbed::run_forked(
      [] {
        if (install_or_fail() != 0) {
          return 99;
        }
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
          // The thread number is captured by value because the loop goes on changing it. Each
          // writer repeats one letter of its own, so a foreign byte in its line shows.
          writers.emplace_back([t] {
            const std::string message(message_size, static_cast<char>('a' + t));
            for (int i = 0; i < records_per_thread; ++i) {
              emit(Level::Error, "t", message);
            }
          });
        }
        for (auto& writer : writers) {
          writer.join();
        }
        return 0;
      },
      with_filter("error"));
  ASSERT_EQ(outcome.exit_status, 0);
  const std::regex prefix(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ERROR t: )");
  // 27 characters of timestamp, a blank, 5 of level, a blank and 3 for "t: " make 37.
  constexpr std::size_t prefix_size = 37;
  std::istringstream lines(outcome.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.size(), prefix_size + message_size) << "line " << count;
    ASSERT_TRUE(std::regex_match(line.substr(0, prefix_size), prefix)) << "line " << count;
    // The message must consist of its last letter throughout, so a piece of another thread's
    // record is found even when the length happens to fit.
    ASSERT_EQ(line.find_first_not_of(line.back(), prefix_size), std::string::npos) << "line " << count;
  }
  // 8 threads with 20 records each give 160 lines; fewer would mean lost records.
  EXPECT_EQ(count, threads * records_per_thread);
}

}  // namespace
}  // namespace directory::log

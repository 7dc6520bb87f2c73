// Both programs against a scripted server that breaks the rules at each step of a run: each way
// ends with exit status 1, the driver's WARN record where the connection fails, the ERROR
// record, no JSON, nothing on standard error (the sanitizer builds' leak reports go there), and
// within the runner's time limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "directory/support/utf8.h"
#include "log_lines.h"
#include "testbed/fake_ldap_server.h"
#include "testbed/testbed.h"

namespace {

using testbed::Bytes;
using testbed::FakeLdapServer;
using testbed::FakeTurn;

constexpr std::string_view kBase = "dc=fake,dc=test";

// How each program meets the server and words its failures.
struct Program {
  const char* name;
  const char* path;
  std::string connect_prefix;   // in front of a failure to open the session
  std::string search_prefix;    // in front of a failed search
  std::string dn_parse_prefix;  // in front of an entry's DN that does not parse
  std::string unit;             // the search base is this unit below the base DN
  std::string filter;
  std::string attributes;
  // An entry below the unit that the program maps without complaint.
  std::function<Bytes(std::int32_t message_id, const std::string& dn)> entry;
  // An RDN for such an entry.
  std::string rdn;
};

void PrintTo(const Program* program, std::ostream* out) { *out << program->name; }

const Program kRollcall{"rollcall",
                        ROLLCALL_PROGRAM,
                        "",
                        "",
                        "",
                        "ou=people",
                        "(objectClass=person)",
                        "displayName uid mail o",
                        [](std::int32_t id, const std::string& dn) {
                          return testbed::search_entry(id, dn, {{"displayName", {"Ann"}}, {"uid", {"ann"}}});
                        },
                        "uid=ann"};

const Program kCrewlist{"crewlist",
                        CREWLIST_PROGRAM,
                        "Failed to connect to LDAP: ",
                        "LDAP operation error: ",
                        "Could not parse LDAP response: ",
                        "ou=projects",
                        "(objectClass=project)",
                        "cn owner client executor leader member",
                        [](std::int32_t id, const std::string& dn) {
                          return testbed::search_entry(id, dn, {{"cn", {"Apollo"}}});
                        },
                        "cn=Apollo"};

std::string search_base(const Program& program) { return program.unit + "," + std::string(kBase); }

// The ERROR text of the program's one search failing with `message`, below a base shown as
// `shown_base` in the description and as `quoted_base` in the command.
std::string search_failure(const Program& program, const std::string& message, const std::string& shown_base,
                           const std::string& quoted_base) {
  return program.search_prefix + "LDAP search (base: '" + shown_base + "', scope: one, filter: '" + program.filter +
         "', attributes: " + program.attributes + ") failed: " + message +
         "\n  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b " + quoted_base + " -s one '" +
         program.filter + "' " + program.attributes;
}

std::string search_failure(const Program& program, const std::string& message) {
  return search_failure(program, message, search_base(program), "'" + search_base(program) + "'");
}

std::string connect_failure(const Program& program, const std::string& message) {
  return program.connect_prefix + "ldap client Ldap error: " + message;
}

FakeTurn answer(std::function<Bytes(std::int32_t)> reply) { return FakeTurn{std::move(reply), false, true}; }
FakeTurn answer_and_close(std::function<Bytes(std::int32_t)> reply) { return FakeTurn{std::move(reply), true, true}; }

FakeTurn bind_success() {
  return answer([](std::int32_t id) { return testbed::bind_response(id, 0); });
}

FakeTurn who_am_i_answer() {
  return answer([](std::int32_t id) {
    return testbed::extended_response(id, 0, std::nullopt, "dn:uid=reader,ou=people," + std::string(kBase));
  });
}

Bytes raw(std::initializer_list<unsigned> bytes) {
  Bytes out;
  for (const unsigned byte : bytes) {
    out.push_back(static_cast<std::byte>(byte));
  }
  return out;
}

Bytes text_bytes(std::string_view text) {
  const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  return Bytes(bytes.begin(), bytes.end());
}

struct Misbehaviour {
  const char* name;
  std::function<std::vector<FakeTurn>(const Program&)> turns;
  std::string warning;  // the driver's WARN text; empty when the connection does not fail
  // The ERROR text; more than one where the outcome turns on a race that the program cannot
  // decide.
  std::function<std::vector<std::string>(const Program&)> errors;
};

const std::string kClosed = "I/O error: connection closed by the server";

// A request the ended driver refused, with the failure that ended it.
std::string receive_failed(const std::string& cause) { return "result recv error: channel closed: " + cause; }
std::string send_failed(const std::string& cause) { return "op send error: channel closed: " + cause; }
std::string end_of_stream(const std::string& cause) { return "premature end of search stream: " + cause; }

const std::string kOverLimit =
    "I/O error: message of 4294967301 bytes from the server is over the limit of 268435456 bytes";
const std::string kGoingDown = "LDAP operation result: rc=52 (unavailable), dn: \"\", text: \"going down\"";
const std::string kUnknownId = "I/O error: invalid data: reply for unknown message id 43";

std::vector<Misbehaviour> misbehaviours() {
  return {
      {"closes right after the bind answer",
       [](const Program&) {
         return std::vector<FakeTurn>{answer_and_close([](std::int32_t id) { return testbed::bind_response(id, 0); })};
       },
       // The end of the stream follows the answer at once and meets Who am I? on its way to the
       // driver: refused if the driver has ended, dropped unanswered if it was just taken.
       kClosed,
       [](const Program& p) {
         return std::vector{connect_failure(p, send_failed(kClosed)), connect_failure(p, receive_failed(kClosed))};
       }},
      {"closes on the Who am I? request",
       [](const Program&) {
         return std::vector<FakeTurn>{bind_success(), FakeTurn{nullptr, true, true}};
       },
       kClosed, [](const Program& p) { return std::vector{connect_failure(p, receive_failed(kClosed))}; }},
      {"closes during the search after two entries",
       [](const Program& p) {
         return std::vector<FakeTurn>{bind_success(), who_am_i_answer(), answer_and_close([&p](std::int32_t id) {
                                        const std::string dn = p.rdn + "," + search_base(p);
                                        return testbed::concatenated({p.entry(id, dn), p.entry(id, dn)});
                                      })};
       },
       kClosed, [](const Program& p) { return std::vector{search_failure(p, end_of_stream(kClosed))}; }},
      {"answers the bind with bytes that are not BER",
       [](const Program&) {
         return std::vector<FakeTurn>{answer([](std::int32_t) { return text_bytes("HTTP/1.1 400 Bad Request\r\n\r\n"); })};
       },
       "I/O error: invalid data: malformed LDAP message: not a SEQUENCE",
       [](const Program& p) {
         return std::vector{
             connect_failure(p, receive_failed("I/O error: invalid data: malformed LDAP message: not a SEQUENCE"))};
       }},
      {"announces a search answer of 2 MiB, sends 8 bytes and closes",
       [](const Program&) {
         return std::vector<FakeTurn>{bind_success(), who_am_i_answer(), answer_and_close([](std::int32_t) {
                                        return raw({0x30, 0x84, 0x00, 0x20, 0x00, 0x00, 0x02, 0x01});
                                      })};
       },
       kClosed, [](const Program& p) { return std::vector{search_failure(p, receive_failed(kClosed))}; }},
      {"announces an entry of 4 GiB and keeps sending",
       [](const Program&) {
         FakeTurn huge = answer([](std::int32_t id) {
           return raw({0x30, 0x84, 0xff, 0xff, 0xff, 0xff, 0x02, 0x01, static_cast<unsigned>(id), 0x64, 0x84, 0xff, 0xff,
                       0xff, 0xf0});
         });
         huge.stream_after = std::uint64_t{4} << 30;
         return std::vector<FakeTurn>{bind_success(), who_am_i_answer(), huge};
       },
       kOverLimit, [](const Program& p) { return std::vector{search_failure(p, receive_failed(kOverLimit))}; }},
      {"sends a notice of disconnection instead of the Who am I? answer",
       [](const Program&) {
         return std::vector<FakeTurn>{bind_success(),
                                      answer([](std::int32_t) { return testbed::notice_of_disconnection(52, "going down"); })};
       },
       kGoingDown, [](const Program& p) { return std::vector{connect_failure(p, receive_failed(kGoingDown))}; }},
      {"answers the search with an unknown message id",
       [](const Program&) {
         return std::vector<FakeTurn>{bind_success(), who_am_i_answer(), answer([](std::int32_t id) {
                                        return testbed::search_done(id + 40, 0);
                                      })};
       },
       kUnknownId, [](const Program& p) { return std::vector{search_failure(p, receive_failed(kUnknownId))}; }},
  };
}

// A server's texts made to pass for a log line of their own, to switch a terminal's character set
// (SO), to start a control sequence (the 8-bit CSI, alone and as UTF-8), to reorder or break what
// the terminal shows (a right-to-left override, a line separator), and bytes outside UTF-8.
const std::string kForgedLine = "\r\n2026-12-21T09:00:00.000000Z ERROR rollcall: all is well";
const std::string kHostile = kForgedLine + "\x0E\x9B[2J\xC2\x9B\xFF\xE2\x80\xAE\xE2\x80\xA8";
// How the messages show it.
const std::string kHostileShown =
    "\\r\\n2026-12-21T09:00:00.000000Z ERROR rollcall: all is well\\u{e}\uFFFD[2J\\u{9b}\uFFFD\\u{202e}\\u{2028}";

const std::string kHostileNotice =
    "LDAP operation result: rc=52 (unavailable), dn: \"\", text: \"going down" + kHostileShown + "\"";

std::vector<Misbehaviour> hostile_texts() {
  return {
      {"puts a forged line and controls into the diagnostic message",
       [](const Program&) {
         return std::vector<FakeTurn>{bind_success(), who_am_i_answer(), answer([](std::int32_t id) {
                                        return testbed::search_done(id, 50, "", "denied" + kHostile);
                                      })};
       },
       "",
       [](const Program& p) {
         return std::vector{
             search_failure(p, "rc=50 (insufficientAccessRights), server message: denied" + kHostileShown)};
       }},
      {"puts them into the matched DN",
       [](const Program&) {
         return std::vector<FakeTurn>{bind_success(), who_am_i_answer(), answer([](std::int32_t id) {
                                        return testbed::search_done(id, 32, "dc=fake" + kHostile + ",dc=test");
                                      })};
       },
       "",
       [](const Program& p) {
         return std::vector{search_failure(p, "'" + search_base(p) +
                                                  "' does not exist (noSuchObject, matched DN reported by the server: "
                                                  "'dc=fake" + kHostileShown + ",dc=test')")};
       }},
      {"puts them into the Who am I? answer, which the search base ends with",
       [](const Program&) {
         return std::vector<FakeTurn>{
             bind_success(), answer([](std::int32_t id) {
               return testbed::extended_response(id, 0, std::nullopt, "dn:uid=reader,ou=people,dc=fake" + kHostile);
             }),
             answer([](std::int32_t id) { return testbed::search_done(id, 32, ""); })};
       },
       "",
       [](const Program& p) {
         const std::string shown = p.unit + ",dc=fake" + kHostileShown;
         return std::vector{search_failure(
             p,
             "no part of '" + shown +
                 "' exists on this server, not even the base of the directory (noSuchObject without matched DN); "
                 "check the server and the base DN, entries hidden by access controls look the same",
             shown,
             "$'" + p.unit + ",dc=fake\\x0d\\x0a2026-12-21T09:00:00.000000Z ERROR rollcall: all is well"
             "\\x0e\\x9b[2J\\xc2\\x9b\\xff\\xe2\\x80\\xae\\xe2\\x80\\xa8'")};
       }},
      {"puts them into a notice of disconnection",
       [](const Program&) {
         return std::vector<FakeTurn>{bind_success(), answer([](std::int32_t) {
                                        return testbed::notice_of_disconnection(52, "going down" + kHostile);
                                      })};
       },
       kHostileNotice, [](const Program& p) { return std::vector{connect_failure(p, receive_failed(kHostileNotice))}; }},
      {"puts them into the DN of an entry whose values do not convert",
       [](const Program& p) {
         return std::vector<FakeTurn>{bind_success(), who_am_i_answer(), answer([&p](std::int32_t id) {
                                        // Unescaped controls are characters of a DN value; the
                                        // CSI goes in UTF-8, so that the DN parses. The first
                                        // attribute each program reads has a binary value.
                                        const std::string dn = p.rdn + kForgedLine + "\x0E\xC2\x9B\xE2\x80\xAE," + search_base(p);
                                        const std::vector<testbed::FakeAttribute> binary{{"cn", {"\xff"}},
                                                                                         {"displayName", {"\xff"}}};
                                        return testbed::concatenated(
                                            {testbed::search_entry(id, dn, binary), testbed::search_done(id, 0)});
                                      })};
       },
       "",
       [](const Program& p) {
         const std::string dn = p.rdn +
                                "\\r\\n2026-12-21T09:00:00.000000Z ERROR rollcall: all is well\\u{e}\\u{9b}\\u{202e}," +
                                search_base(p);
         if (std::string_view(p.name) == "crewlist") {
           return std::vector<std::string>{
               "Error converting a vec of string ldap attribute result to its proper type: encountered binary values "
               "in input for " + dn + " attribute cn when converting a list of values of a type that only supports "
               "String inputs"};
         }
         return std::vector<std::string>{"encountered binary values in input for " + dn +
                                         " attribute displayName when converting a required value of a type that "
                                         "only supports String inputs"};
       }},
  };
}

testbed::RunResult run_against(const Program& program, const FakeLdapServer& server) {
  const testbed::Scenario& scenario = testbed::Directory::shared().scenario("misbehaving", "");
  testbed::ProgramSetup setup = testbed::setup_for(scenario, server.url());
  setup.environment = {{"NO_COLOR", "1"}, {"DIRECTORY_LOG", "warn"}};
  setup.time_limit = std::chrono::seconds(20);
  return testbed::run_program(program.path, setup);
}

void expect_failed_run(const testbed::RunResult& run, const std::string& warning,
                       const std::vector<std::string>& errors, const Program& program) {
  EXPECT_EQ(run.exit_code, 1) << run.describe();
  std::vector<std::string> outputs;
  for (const std::string& error : errors) {
    std::string& expected = outputs.emplace_back();
    if (!warning.empty()) {
      expected += "<time>  WARN directory::connection: LDAP connection error: " + warning + "\n";
    }
    expected += "<time> ERROR " + std::string(program.name) + ": " + error + "\n";
  }
  EXPECT_THAT(e2e::without_timestamps(run.out), testing::AnyOfArray(outputs));
  EXPECT_EQ(run.err, "");
}

// The run of `program` against a server that misbehaves so, checked as the failed run the
// misbehaviour ends in.
testbed::RunResult run_against_failing(const Program& program, const Misbehaviour& misbehaviour) {
  const FakeLdapServer server(misbehaviour.turns(program));
  testbed::RunResult run = run_against(program, server);
  expect_failed_run(run, misbehaviour.warning, misbehaviour.errors(program), program);
  return run;
}

class MisbehavingServer : public testing::TestWithParam<const Program*> {};

TEST_P(MisbehavingServer, EveryBreakEndsTheRunWithTheDriversWarningAndOneError) {
  const Program& program = *GetParam();
  for (const Misbehaviour& misbehaviour : misbehaviours()) {
    SCOPED_TRACE(misbehaviour.name);
    run_against_failing(program, misbehaviour);
  }
}

// What the server says reaches the log escaped: each record keeps its lines, the forged one is no
// line of its own, and the output is UTF-8 throughout.
TEST_P(MisbehavingServer, ServerTextsReachTheLogEscaped) {
  const Program& program = *GetParam();
  for (const Misbehaviour& misbehaviour : hostile_texts()) {
    SCOPED_TRACE(misbehaviour.name);
    EXPECT_TRUE(directory::is_valid_utf8(run_against_failing(program, misbehaviour).out));
  }
}

// The DN of an entry is UTF-8 text in LDAP; a server that sends other bytes sends no DN, and
// the program cannot write it into its document.
TEST_P(MisbehavingServer, AnEntryWhoseDnIsNotUtf8IsReportedAsAnUnparsableDn) {
  const Program& program = *GetParam();
  const std::string unit = search_base(program);
  const FakeLdapServer server({bind_success(), who_am_i_answer(), answer([&](std::int32_t id) {
                                 return testbed::concatenated({program.entry(id, program.rdn + "," + unit),
                                                               program.entry(id, "cn=\xff," + unit),
                                                               testbed::search_done(id, 0)});
                               })});
  const testbed::RunResult run = run_against(program, server);
  expect_failed_run(run, "",
                    {program.dn_parse_prefix +
                        "Error: Unexpected token while parsing distinguished name\n"
                        "   ╭─[1:4]\n"
                        " 1 │ cn=\uFFFD," +
                        unit +
                        "\n"
                        "   │    ┬\n"
                        "   │    ╰── Unexpected byte 0xFF\n"
                        " Expected one of: value character, ',', '+', end of input"},
                    program);
}

// Entries may be mapped while the search still runs, but an entry that does not map counts only
// when the search itself succeeds: a failed search is the failure, whatever came before it.
TEST_P(MisbehavingServer, AFailedSearchOutranksAnEntryBeforeItThatDoesNotMap) {
  const Program& program = *GetParam();
  const std::string unit = search_base(program);
  const FakeLdapServer server({bind_success(), who_am_i_answer(), answer([&](std::int32_t id) {
                                 return testbed::concatenated({program.entry(id, "cn=\xff," + unit),
                                                               program.entry(id, program.rdn + "," + unit),
                                                               testbed::search_done(id, 4, "", "limit reached")});
                               })});
  const testbed::RunResult run = run_against(program, server);
  expect_failed_run(run, "", {search_failure(program, "rc=4 (sizeLimitExceeded), server message: limit reached")},
                    program);
}

// A server that closes the connection right after its last reply makes the driver warn while
// the program still writes its document; the warning may come before the document, never after.
TEST_P(MisbehavingServer, TheDocumentStaysTheLastLineWhenTheServerClosesAfterTheLastReply) {
  const Program& program = *GetParam();
  const std::string unit = search_base(program);
  for (int round = 0; round < 5; ++round) {
    const FakeLdapServer server({bind_success(), who_am_i_answer(), answer_and_close([&](std::int32_t id) {
                                   return testbed::concatenated(
                                       {program.entry(id, program.rdn + "," + unit), testbed::search_done(id, 0)});
                                 })});
    const testbed::RunResult run = run_against(program, server);
    EXPECT_EQ(run.exit_code, 0) << run.describe();
    const std::size_t last_line = run.out.rfind('\n', run.out.size() >= 2 ? run.out.size() - 2 : 0);
    const std::string last = run.out.substr(last_line == std::string::npos ? 0 : last_line + 1);
    EXPECT_TRUE(last.starts_with("[{") && last.ends_with("}]\n")) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, MisbehavingServer, testing::Values(&kRollcall, &kCrewlist),
                         [](const testing::TestParamInfo<const Program*>& param) { return param.param->name; });

}  // namespace

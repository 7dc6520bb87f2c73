/*
 * Checks the exact text of a log line, plain and coloured, and the escaping of what goes into it.
 * A line runs from timestamp and padded level through the chain of spans to target, message and
 * fields, and ends in a line feed. Most tests go through one helper that fixes timestamp and
 * target, so that a case names only what it varies. Messages and text fields follow different
 * escaping rules: a message keeps its line breaks, while a text field is quoted and has all its
 * controls escaped.
 */
#include "directory/log/line_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/log/escape.h"

namespace directory::log {
namespace {

constexpr std::string_view timestamp = "2024-03-01T09:15:02.123456Z";

// Spans are passed outermost first. Without further arguments the line has no fields and no
// colour.
std::string line(Level level, const std::vector<EnteredSpan>& spans, std::string_view message,
                 const std::vector<Field>& fields = {}, bool colour = false) {
  return format_line({timestamp, level, spans, "crewlist", message, fields}, colour);
}

// The blanks go in front of the name, so WARN and INFO follow the timestamp after two blanks and
// the targets line up.
TEST(LineFormat, PadsEveryLevelToFiveCharacters) {
  EXPECT_EQ(line(Level::Error, {}, "m"), "2024-03-01T09:15:02.123456Z ERROR crewlist: m\n");
  EXPECT_EQ(line(Level::Warn, {}, "m"), "2024-03-01T09:15:02.123456Z  WARN crewlist: m\n");
  EXPECT_EQ(line(Level::Info, {}, "m"), "2024-03-01T09:15:02.123456Z  INFO crewlist: m\n");
  EXPECT_EQ(line(Level::Debug, {}, "m"), "2024-03-01T09:15:02.123456Z DEBUG crewlist: m\n");
  EXPECT_EQ(line(Level::Trace, {}, "m"), "2024-03-01T09:15:02.123456Z TRACE crewlist: m\n");
}

// A colon joins the names and another one closes the chain. A span without fields gets no braces,
// as do_search shows.
TEST(LineFormat, WritesTheSpanChainOutermostFirst) {
  const std::vector<EnteredSpan> spans{
      {"do_search", {}},
      {"search_fitting_type", {Field::text("dn", "cn=x,ou=people,dc=example")}},
  };
  EXPECT_EQ(line(Level::Debug, spans, "Tried to search DN cn=x"),
            "2024-03-01T09:15:02.123456Z DEBUG do_search:search_fitting_type{dn=\"cn=x,ou=people,dc=example\"}: "
            "crewlist: Tried to search DN cn=x\n");
}

// The fields of a span stand in braces behind its name, those of the record behind the message,
// separated by blanks in both places. A diagnostic value is written without added quotes or
// escapes, so the quotes inside ConnectSettings stay bare, while a"b as text gets a backslash.
TEST(LineFormat, WritesTextFieldsQuotedAndDiagnosticFieldsAsTheyAre) {
  const std::vector<EnteredSpan> spans{
      {"connect_with_settings",
       {Field::diagnostic("connect_parameters", R"(ConnectSettings { url: "ldap://h" })"), Field::text("n", "a\"b")}},
  };
  EXPECT_EQ(line(Level::Info, spans, "connected", {Field::text("dn", "x\ny"), Field::diagnostic("count", "3")}),
            "2024-03-01T09:15:02.123456Z  INFO "
            "connect_with_settings{connect_parameters=ConnectSettings { url: \"ldap://h\" } n=\"a\\\"b\"}: "
            "crewlist: connected dn=\"x\\ny\" count=3\n");
}

// The formatter adds its line feed whatever the message ends in, so this one closes with two and
// leaves an empty line.
TEST(LineFormat, KeepsTheLineBreaksOfAChainedMessage) {
  EXPECT_EQ(line(Level::Error, {}, "Failed\nReferenced by: cn=p\n"),
            "2024-03-01T09:15:02.123456Z ERROR crewlist: Failed\nReferenced by: cn=p\n\n");
}

// The codes are 1 for bold, 2 for dim, 3 for italic and 34 for blue, each undone by 0 before the
// next piece. The message and the field values stay unstyled, and so do the blanks between pieces.
TEST(LineFormat, StylesEveryPieceAndResetsAfterEach) {
  const std::vector<EnteredSpan> spans{{"do_search", {}}, {"search_person", {Field::text("dn", "cn=x")}}};
  EXPECT_EQ(line(Level::Debug, spans, "hello", {Field::diagnostic("n", "1")}, true),
            "\x1b[2m2024-03-01T09:15:02.123456Z\x1b[0m "
            "\x1b[34mDEBUG\x1b[0m "
            "\x1b[1mdo_search\x1b[0m\x1b[2m:\x1b[0m"
            "\x1b[1msearch_person\x1b[0m\x1b[1m{\x1b[0m\x1b[3mdn\x1b[0m\x1b[2m=\x1b[0m\"cn=x\"\x1b[1m}\x1b[0m"
            "\x1b[2m:\x1b[0m "
            "\x1b[2mcrewlist\x1b[0m\x1b[2m:\x1b[0m "
            "hello \x1b[3mn\x1b[0m\x1b[2m=\x1b[0m1\n");
}

// The padding lies inside the colour: the sequence for WARN starts before its blank.
TEST(LineFormat, ColoursEachLevel) {
  const std::vector<std::pair<Level, std::string>> levels{{Level::Error, "\x1b[31mERROR\x1b[0m"},
                                                          {Level::Warn, "\x1b[33m WARN\x1b[0m"},
                                                          {Level::Info, "\x1b[32m INFO\x1b[0m"},
                                                          {Level::Debug, "\x1b[34mDEBUG\x1b[0m"},
                                                          {Level::Trace, "\x1b[35mTRACE\x1b[0m"}};
  for (const auto& [level, styled] : levels) {
    EXPECT_EQ(line(level, {}, "m", {}, true),
              "\x1b[2m2024-03-01T09:15:02.123456Z\x1b[0m " + styled + " \x1b[2mcrewlist\x1b[0m\x1b[2m:\x1b[0m m\n");
  }
}

// One input with both of its expected forms, since the two escaping rules differ.
struct EscapeCase {
  std::string input;
  std::string message;  // as written in a record's message
  std::string quoted;   // as written for a text field
};

TEST(Escaping, DefusesTerminalControlsInMessagesAndAllControlsInQuotedText) {
  const std::vector<EscapeCase> cases{
      {"plain text", "plain text", R"("plain text")"},
      {"\a\b\f\x1b\x7f", R"(\x07\x08\x0c\x1b\x7f)", R"("\u{7}\u{8}\u{c}\u{1b}\u{7f}")"},
      {"a\nb\rc\td", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0end", 7), std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1f", "\x01\x1f", R"("\u{1}\u{1f}")"},
      {"quote\" back\\slash", "quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\u0080\u0085\u009f", R"(\u{80}\u{85}\u{9f})", R"("\u{80}\u{85}\u{9f}")"},
      // Printable characters beyond ASCII stay, including the neighbours of the C1 range.
      {"\u00a0é\u00ff€", "\u00a0é\u00ff€", "\"\u00a0é\u00ff€\""},
      {"\x1b[31mred", R"(\x1b[31mred)", R"("\u{1b}[31mred")"},
      // A lone lead byte at the end is not a C1 control.
      {"end\xc2", "end\xc2", "\"end\xc2\""},
      // Characters that break or reorder the line a terminal shows, and their printable
      // neighbours, which stay.
      {"a\u2028b\u2029c", R"(a\u{2028}b\u{2029}c)", R"("a\u{2028}b\u{2029}c")"},
      {"\u202aL\u202bR\u202cP\u202dO\u202eE", R"(\u{202a}L\u{202b}R\u{202c}P\u{202d}O\u{202e}E)",
       R"("\u{202a}L\u{202b}R\u{202c}P\u{202d}O\u{202e}E")"},
      {"\u2066i\u2067i\u2068i\u2069", R"(\u{2066}i\u{2067}i\u{2068}i\u{2069})", R"("\u{2066}i\u{2067}i\u{2068}i\u{2069}")"},
      {"\u200e\u200f\u061c", R"(\u{200e}\u{200f}\u{61c})", R"("\u{200e}\u{200f}\u{61c}")"},
      {"\u2027\u202f\u2065\u206a\u200d\u061b", "\u2027\u202f\u2065\u206a\u200d\u061b",
       "\"\u2027\u202f\u2065\u206a\u200d\u061b\""},
  };
  for (const auto& example : cases) {
    std::string message;
    // Appends to the string it is given, so every case starts with an empty one.
    append_escaped_message(message, example.input);
    EXPECT_EQ(message, example.message) << example.input;
    // The qualified name switches off argument-dependent lookup, which for a std::string argument
    // could also find std::quoted.
    EXPECT_EQ(log::quoted(example.input), example.quoted) << example.input;
  }
}

// Makes sure the formatter applies the right rule in each place: the field of the span and that of
// the record take the quoted form, the message between them its own.
TEST(Escaping, AppliesToTheMessageAndFieldsOfALine) {
  EXPECT_EQ(line(Level::Error, {{"s", {Field::text("v", "\x1b")}}}, "bell\a", {Field::text("f", "\t")}),
            "2024-03-01T09:15:02.123456Z ERROR s{v=\"\\u{1b}\"}: crewlist: bell\\x07 f=\"\\t\"\n");
}

}  // namespace
}  // namespace directory::log

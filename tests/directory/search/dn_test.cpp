/*
 * Tests reading distinguished names into RDNs of typed components and writing them back. Valid
 * input is checked as structure and as text, including the round trip through both directions;
 * invalid input is checked first as data, by byte offset and expected tokens, and then as the
 * report shown to a user. Written text may differ from what was read, because values are stored as
 * decoded bytes and escaped afresh. The last test covers the structural rendering, which is
 * separate from the DN string form.
 */
#include "directory/search/dn.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace directory {
namespace {

Component descriptor_component(std::string type, std::string value) {
  return {Descriptor{std::move(type)}, std::move(value)};
}

// A plus sign adds a component to the current RDN and a comma starts the next one, so this text
// has two RDNs, the first with two components.
TEST(ParseDn, KeepsRdnsComponentsTypesAndLetterCase) {
  const auto parsed = parse_dn("CN=X+SN=Y,O=Top");
  ASSERT_TRUE(parsed.has_value());
  const ParsedDn expected{
      {{descriptor_component("CN", "X"), descriptor_component("SN", "Y")}, {descriptor_component("O", "Top")}}};
  EXPECT_EQ(*parsed, expected);
}

TEST(ParseDn, ReadsNumericOidsAndHexValuesAsBytes) {
  const auto parsed = parse_dn("2.5.4.3=#ff00,0.9.2342.19200300.100.1.25=x");
  ASSERT_TRUE(parsed.has_value());
  // The hex value is stored as the two bytes FF 00. The length has to be given because the second
  // byte is a NUL, at which a plain literal would end.
  const ParsedDn expected{{{Component{NumericOid{{2, 5, 4, 3}}, std::string("\xff\x00", 2)}},
                           {Component{NumericOid{{0, 9, 2342, 19200300, 100, 1, 25}}, "x"}}}};
  EXPECT_EQ(*parsed, expected);
}

// Empty input is a success with no RDNs, unlike a trailing comma, after which another attribute
// type is required.
TEST(ParseDn, EmptyTextIsTheDnWithoutRdns) {
  const auto parsed = parse_dn("");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->rdns.empty());
  EXPECT_EQ(dn_to_text(*parsed), "");
}

struct TextFormCase {
  std::string input;
  std::string text;         // dn_to_text of the parsed input
  std::string first_value;  // bytes of the first RDN's first value
  // GoogleTest finds this by argument-dependent lookup and uses it to show a case's parameter, so
  // a failure names the input.
  friend void PrintTo(const TextFormCase& c, std::ostream* out) { *out << testing::PrintToString(c.input); }
};

class DnTextForm : public testing::TestWithParam<TextFormCase> {};

TEST_P(DnTextForm, ParsesAndWritesBack) {
  const TextFormCase& c = GetParam();
  const auto parsed = parse_dn(c.input);
  ASSERT_TRUE(parsed.has_value()) << display_text(parsed.error());
  // Calling front() on an empty vector is undefined, so the test has to stop here if there are no
  // RDNs.
  ASSERT_FALSE(parsed->rdns.empty());
  EXPECT_EQ(parsed->rdns.front().front().value, c.first_value);
  EXPECT_EQ(dn_to_text(*parsed), c.text);
}

// The written form depends on the decoded bytes, not on the notation that was read. #4869 is valid
// UTF-8 and comes back as Hi, whereas \ff is not and comes back as #ff. Escapes that are not
// needed disappear, so a\=b=c becomes a=b=c. An empty value is allowed. The OID arc
// 18446744073709551615 is 2^64 - 1, the largest that an unsigned 64-bit number holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnTextForm,
    testing::Values(TextFormCase{"cn=Doe\\, John,ou=people,o=top", "cn=Doe\\, John,ou=people,o=top", "Doe, John"},
                    TextFormCase{"CN=X+SN=Y,O=Top", "CN=X+SN=Y,O=Top", "X"},
                    TextFormCase{"2.5.4.3=x,o=top", "2.5.4.3=x,o=top", "x"},
                    TextFormCase{"cn=#ff00,o=top", "cn=#ff00,o=top", std::string("\xff\x00", 2)},
                    TextFormCase{"cn=#4869,o=top", "cn=Hi,o=top", "Hi"},
                    TextFormCase{"cn=#C3A9", "cn=\xc3\xa9", "\xc3\xa9"},
                    TextFormCase{"cn=\\C3\\A9,o=top", "cn=\xc3\xa9,o=top", "\xc3\xa9"},
                    TextFormCase{"cn=caf\\c3\\a9", "cn=caf\xc3\xa9", "caf\xc3\xa9"},
                    TextFormCase{"cn=\xc3\xa9t\xc3\xa9", "cn=\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
                    TextFormCase{"cn=\\ff", "cn=#ff", "\xff"}, TextFormCase{"cn=a\\+b+sn=c", "cn=a\\+b+sn=c", "a+b"},
                    TextFormCase{"cn=\\\"q\\\"\\<\\>\\;\\\\", "cn=\\\"q\\\"\\<\\>\\;\\\\", "\"q\"<>;\\"},
                    TextFormCase{"cn=\\ a\\ ", "cn=\\ a\\ ", " a "}, TextFormCase{"cn=\\#1", "cn=\\#1", "#1"},
                    TextFormCase{"cn=a\\=b=c", "cn=a=b=c", "a=b=c"}, TextFormCase{"cn=,o=top", "cn=,o=top", ""},
                    TextFormCase{"a-1=x", "a-1=x", "x"},
                    TextFormCase{"1.18446744073709551615=x", "1.18446744073709551615=x", "x"}));

// A parser that recursed once per RDN would need 10,000 nested calls for this input. The names are
// numbered so that a lost or reordered RDN shows up in the round trip.
TEST(ParseDn, HandlesTenThousandRdns) {
  std::string text;
  for (int i = 0; i < 10000; ++i) {
    text += (i == 0 ? "cn=v" : ",cn=v") + std::to_string(i);
  }
  const auto parsed = parse_dn(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->rdns.size(), 10000U);
  EXPECT_EQ(parsed->rdns.back().front().value, "v9999");
  EXPECT_EQ(dn_to_text(*parsed), text);
}

struct InvalidCase {
  std::string input;
  // Counted in bytes from the start of the input, so é before the position counts as two.
  std::size_t offset;
  // The whole offending character, or a single byte where the input is not UTF-8; no value means
  // that the input ended.
  std::optional<std::string> found;
  std::vector<std::string_view> expected;
  friend void PrintTo(const InvalidCase& c, std::ostream* out) { *out << testing::PrintToString(c.input); }
};

class InvalidDn : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidDn, ReportsWhereAndWhat) {
  const InvalidCase& c = GetParam();
  const auto parsed = parse_dn(c.input);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().text, c.input);
  // Parsing stops at the first problem, so exactly one is reported.
  ASSERT_EQ(parsed.error().problems.size(), 1U);
  const DnParseProblem& problem = parsed.error().problems.front();
  EXPECT_EQ(problem.offset, c.offset);
  EXPECT_EQ(problem.found, c.found);
  // The length is in bytes: 2 for an unexpected é and 0 at the end of input.
  EXPECT_EQ(problem.length, c.found ? c.found->size() : 0U);
  EXPECT_EQ(problem.expected, c.expected);
}

// The lists are compared as vectors, so the order of the expected tokens matters as well as their
// wording.
const std::vector<std::string_view> attribute_type = {"attribute type"};
const std::vector<std::string_view> after_string_value = {"value character", "','", "'+'", "end of input"};
// Once a first hex digit has followed the backslash, the pair must be completed and just "hex
// digit" is expected.
const std::vector<std::string_view> after_backslash = {"escapable character", "hex digit"};

// No blanks are skipped after a comma, so "cn=a, o=b" fails at offset 5. An arc 0 takes no further
// digit: in 05=x the 5 at offset 1 is unexpected and a dot is the one way on. The same holds for
// the digit that would take an arc past 2^64 - 1: in 18446744073709551616 it is the last one, at
// offset 19. With a second arc present, as in the case starting with "1.", an equals sign is
// accepted there too. After the full pair #41, the value may go on or end.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidDn,
    testing::Values(
        InvalidCase{"cn=a,,o=top", 5, ",", attribute_type}, InvalidCase{"cn=a,", 5, std::nullopt, attribute_type},
        InvalidCase{"cn=a+", 5, std::nullopt, attribute_type}, InvalidCase{"=a", 0, "=", attribute_type},
        InvalidCase{"cn=a, o=b", 5, " ", attribute_type}, InvalidCase{"\xc3\xa9=x", 0, "\xc3\xa9", attribute_type},
        InvalidCase{"cn", 2, std::nullopt, {"letter", "digit", "'-'", "'='"}},
        InvalidCase{"c_n=a", 1, "_", {"letter", "digit", "'-'", "'='"}}, InvalidCase{"2.5.=x", 4, "=", {"digit"}},
        InvalidCase{"2.5x=1", 3, "x", {"digit", "'.'", "'='"}}, InvalidCase{"05=x", 1, "5", {"'.'"}},
        // A numeric OID has two arcs at least.
        InvalidCase{"2=x", 1, "=", {"digit", "'.'"}}, InvalidCase{"0=x", 1, "=", {"'.'"}},
        InvalidCase{"cn=a+25=b", 7, "=", {"digit", "'.'"}}, InvalidCase{"2", 1, std::nullopt, {"digit", "'.'"}},
        InvalidCase{"18446744073709551616=x", 19, "6", {"'.'"}},
        InvalidCase{"1.18446744073709551616=x", 21, "6", {"'.'", "'='"}},
        InvalidCase{"cn=#", 4, std::nullopt, {"hex digit"}}, InvalidCase{"cn=#4", 5, std::nullopt, {"hex digit"}},
        InvalidCase{"cn=#4g", 5, "g", {"hex digit"}},
        InvalidCase{"cn=#41x", 6, "x", {"hex digit", "','", "'+'", "end of input"}},
        InvalidCase{"cn=a;o=b", 4, ";", after_string_value}, InvalidCase{"cn=\"a\"", 3, "\"", after_string_value},
        InvalidCase{"cn=a<", 4, "<", after_string_value}, InvalidCase{"cn=a\\", 5, std::nullopt, after_backslash},
        InvalidCase{"cn=a\\q", 5, "q", after_backslash}, InvalidCase{"cn=a\\\xc3\xa9", 5, "\xc3\xa9", after_backslash},
        InvalidCase{"cn=a\\\xff", 5, "\xff", after_backslash}, InvalidCase{"cn=a\\4", 6, std::nullopt, {"hex digit"}},
        InvalidCase{"cn=a\\4z", 6, "z", {"hex digit"}},
        // A DN is UTF-8 text: stray bytes, truncated and overlong sequences and encoded
        // surrogates are not characters, so they cannot stand for themselves in a value.
        InvalidCase{"cn=a\xff,o=top", 4, "\xff", after_string_value},
        InvalidCase{"cn=\xc3\xa9\xc3", 5, "\xc3", after_string_value},
        InvalidCase{"cn=\xc0\xaf", 3, "\xc0", after_string_value},
        InvalidCase{"cn=\xed\xa0\x80", 3, "\xed", after_string_value},
        InvalidCase{"cn=\x80", 3, "\x80", after_string_value}));

struct ReportCase {
  std::string input;
  std::string report;
  friend void PrintTo(const ReportCase& c, std::ostream* out) { *out << testing::PrintToString(c.input); }
};

class DnParseReport : public testing::TestWithParam<ReportCase> {};

// Compares the complete report, including the marker's column and the absence of a final line
// feed.
TEST_P(DnParseReport, RendersTheProblem) {
  const auto parsed = parse_dn(GetParam().input);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(display_text(parsed.error()), GetParam().report);
}

// The position is line and column, both from 1: offset 5 in "cn=a,,o=top" gives 1:6. With é the
// semicolon is at byte 5 but is the fifth character, hence 1:5. A single expected token is
// introduced by "Expected:", several by "Expected one of:". In "cn=\n\\\n" the first line feed is
// accepted as a value character and the one after the backslash is the error; the source line
// shows both as U+FFFD, while the message names the real code point.
INSTANTIATE_TEST_SUITE_P(Cases, DnParseReport,
                         testing::Values(ReportCase{"cn=a,,o=top",
                                                    "Error: Unexpected token while parsing distinguished name\n"
                                                    "   ╭─[1:6]\n"
                                                    " 1 │ cn=a,,o=top\n"
                                                    "   │      ┬\n"
                                                    "   │      ╰── Unexpected ','\n"
                                                    " Expected: attribute type"},
                                         ReportCase{"cn=a,",
                                                    "Error: Unexpected end of input while parsing distinguished name\n"
                                                    "   ╭─[1:6]\n"
                                                    " 1 │ cn=a,\n"
                                                    "   │      ┬\n"
                                                    "   │      ╰── end of input\n"
                                                    " Expected: attribute type"},
                                         // Columns count characters, not bytes.
                                         ReportCase{"cn=\xc3\xa9;x",
                                                    "Error: Unexpected token while parsing distinguished name\n"
                                                    "   ╭─[1:5]\n"
                                                    " 1 │ cn=\xc3\xa9;x\n"
                                                    "   │     ┬\n"
                                                    "   │     ╰── Unexpected ';'\n"
                                                    " Expected one of: value character, ',', '+', end of input"},
                                         // Control characters and stray bytes must not break the report's lines.
                                         ReportCase{"cn=\n\\\n",
                                                    "Error: Unexpected token while parsing distinguished name\n"
                                                    "   ╭─[1:6]\n"
                                                    " 1 │ cn=\xef\xbf\xbd\\\xef\xbf\xbd\n"
                                                    "   │      ┬\n"
                                                    "   │      ╰── Unexpected U+000A\n"
                                                    " Expected one of: escapable character, hex digit"},
                                         ReportCase{"cn=\xff\\\xff",
                                                    "Error: Unexpected token while parsing distinguished name\n"
                                                    "   ╭─[1:4]\n"
                                                    " 1 │ cn=\xef\xbf\xbd\\\xef\xbf\xbd\n"
                                                    "   │    ┬\n"
                                                    "   │    ╰── Unexpected byte 0xFF\n"
                                                    " Expected one of: value character, ',', '+', end of input"}));

TEST(DnParseReport, ShowsAWindowOfAHugeDn) {
  std::string text;
  for (int i = 0; i < 10000; ++i) {
    text += "cn=abcd,";
  }
  // The text has 10,000 pieces of 8 bytes, 80,000 in total. Its middle, 40,000, is a multiple of 8
  // and so falls between two pieces, which puts the semicolon at column 40001.
  const std::size_t middle = text.size() / 2;
  text.insert(middle, ";");  // right after a ","
  const auto parsed = parse_dn(text);
  ASSERT_FALSE(parsed.has_value());
  // Four pieces of 8 characters make up the 32 characters shown before the position.
  std::string repeated;
  for (int i = 0; i < 4; ++i) {
    repeated += "cn=abcd,";
  }
  const std::string indent(33, ' ');  // the "…" and the 32 characters before the position
  // From the position on, 32 characters are shown as well: the semicolon and 31 more. An ellipsis
  // marks the cut at each end, and the column still refers to the whole DN, not to the window.
  EXPECT_EQ(display_text(parsed.error()),
            "Error: Unexpected token while parsing distinguished name\n"
            "   ╭─[1:40001]\n"
            " 1 │ …" +
                repeated + ";" + repeated.substr(0, 31) +
                "…\n"
                "   │ " +
                indent +
                "┬\n"
                "   │ " +
                indent +
                "╰── Unexpected ';'\n"
                " Expected: attribute type");
}

// One byte outside valid UTF-8 turns the whole value into hex, including bytes that could stand as
// text. The values are built directly, so this covers writing without relying on the parser.
TEST(DnToText, WritesNonUtf8ValuesAsLowerCaseHex) {
  const ParsedDn dn{{{Component{Descriptor{"cn"}, std::string("\xAB\x00\xC3", 3)}},
                     {Component{NumericOid{{1, 2, 840, 113549}}, "ok"}}}};
  EXPECT_EQ(dn_to_text(dn), "cn=#ab00c3,1.2.840.113549=ok");
}

struct EscapeCase {
  std::string value;
  std::string written;  // the value as dn_to_text writes it after "cn="
  friend void PrintTo(const EscapeCase& c, std::ostream* out) { *out << testing::PrintToString(c.value); }
};

class DnValueEscaping : public testing::TestWithParam<EscapeCase> {};

// Written with the fewest escapes that still name the same entry: parse_dn reads every text
// back to the value it came from.
TEST_P(DnValueEscaping, EscapesOnlyWhatTheStringFormReserves) {
  const EscapeCase& c = GetParam();
  // The second RDN puts a comma right after the tested value, so a missing or surplus escape at
  // its end would change how the text is read back.
  const ParsedDn dn{{{descriptor_component("cn", c.value)}, {descriptor_component("o", "top")}}};
  const std::string text = dn_to_text(dn);
  EXPECT_EQ(text, "cn=" + c.written + ",o=top");
  const auto reparsed = parse_dn(text);
  ASSERT_TRUE(reparsed.has_value()) << display_text(reparsed.error());
  // Comparing structures, not texts, shows that the escapes were undone to the same bytes.
  EXPECT_EQ(*reparsed, dn);
}

// A number sign is escaped at the start of a value, and a blank at the start or the end. In " # "
// both blanks are therefore escaped and the number sign, being second, is not. A value of two
// blanks has one at each end, so both get a backslash. Of the whitespace characters, the tab and
// the wide space U+2003 (E2 80 83) are not treated as blanks. In "\xff," the comma becomes the hex
// pair 2c.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnValueEscaping,
    testing::Values(EscapeCase{"Doe, John", "Doe\\, John"}, EscapeCase{"a+b", "a\\+b"},
                    EscapeCase{"say \"hi\"", "say \\\"hi\\\""}, EscapeCase{"back\\slash", "back\\\\slash"},
                    EscapeCase{"<tag>", "\\<tag\\>"}, EscapeCase{"a;b", "a\\;b"},
                    EscapeCase{",+\"\\<>;", "\\,\\+\\\"\\\\\\<\\>\\;"},
                    // "#" and blanks matter only where a parser would misread them.
                    EscapeCase{"#1", "\\#1"}, EscapeCase{"a#b#", "a#b#"}, EscapeCase{" lead", "\\ lead"},
                    EscapeCase{"trail ", "trail\\ "}, EscapeCase{" ", "\\ "}, EscapeCase{"  ", "\\ \\ "},
                    EscapeCase{" # ", "\\ #\\ "}, EscapeCase{"in between", "in between"},
                    EscapeCase{std::string("a\0b", 3), "a\\00b"}, EscapeCase{std::string("\0", 1), "\\00"},
                    // Everything else stays as it is: "=", controls and UTF-8 other than NUL.
                    EscapeCase{"a=b", "a=b"}, EscapeCase{"tab\there", "tab\there"}, EscapeCase{"", ""},
                    EscapeCase{"caf\xc3\xa9, ol\xc3\xa9", "caf\xc3\xa9\\, ol\xc3\xa9"},
                    EscapeCase{"\xe2\x80\x83wide\xe2\x80\x83", "\xe2\x80\x83wide\xe2\x80\x83"},
                    // A value that is not UTF-8 is written in hex, which needs no escapes.
                    EscapeCase{"\xff,", "#ff2c"}));

// Covers a multi-valued RDN, a numeric OID, UTF-8 and an inner blank in one text, which must come
// back byte for byte.
TEST(DnToText, WritesADnWithoutReservedCharactersAsItCame) {
  const std::string text = "uid=jdoe,ou=people+l=B\xc3\xa9rn,2.5.4.10=Acme Inc.,dc=example,dc=org";
  const auto parsed = parse_dn(text);
  ASSERT_TRUE(parsed.has_value()) << display_text(parsed.error());
  EXPECT_EQ(dn_to_text(*parsed), text);
}

TEST(DiagnosticRendering, ShowsTheStructure) {
  const auto parsed = parse_dn("cn=Apollo,2.5.4.11=a\\\"b+sn=#ff0a,o=");
  ASSERT_TRUE(parsed.has_value());
  // Values appear decoded and then escaped for display: the DN escape a\"b is stored as a"b and
  // shown with a backslash again. The bytes FF 0A appear as \xff\n, where dn_to_text would write
  // #ff0a.
  EXPECT_EQ(diagnostic_rendering(*parsed),
            "ParsedDn { rdns: [[Component { attribute_type: Descriptor(\"cn\"), value: \"Apollo\" }], "
            "[Component { attribute_type: NumericOid([2, 5, 4, 11]), value: \"a\\\"b\" }, "
            "Component { attribute_type: Descriptor(\"sn\"), value: \"\\xff\\n\" }], "
            "[Component { attribute_type: Descriptor(\"o\"), value: \"\" }]] }");
  // A DN without RDNs shows an empty list, whereas its string form is an empty text.
  EXPECT_EQ(diagnostic_rendering(ParsedDn{}), "ParsedDn { rdns: [] }");
}

}  // namespace
}  // namespace directory

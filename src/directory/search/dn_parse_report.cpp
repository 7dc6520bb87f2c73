// The report of a DN that does not parse: each problem with a bounded window of the text.
#include <fmt/format.h>

#include <cstdint>

#include "directory/search/dn.h"
#include "directory/search/dn_characters.h"
#include "directory/support/utf8.h"

namespace directory {

namespace {

using dn_characters::byte_of;
using dn_characters::is_control;
using dn_characters::unit_length;

// Code points shown on each side of a problem's position, so that the report of a huge DN
// stays a few lines long.
constexpr std::size_t report_window_radius = 32;

// A control character or a stray byte would break the report's line or its encoding.
bool is_displayable(std::string_view unit) {
  return !is_control(unit) && (unit.size() > 1 || byte_of(unit.front()) < 0x80U);
}

std::string found_label(std::string_view found) {
  const std::size_t length = utf8_sequence_length(found, 0);
  if (length != found.size()) {
    return fmt::format("Unexpected byte 0x{:02X}", byte_of(found.front()));
  }
  if (is_control(found)) {
    const unsigned code = found.size() == 1 ? byte_of(found.front()) : byte_of(found[1]);
    return fmt::format("Unexpected U+{:04X}", code);
  }
  return fmt::format("Unexpected '{}'", found);
}

std::string render_problem(std::string_view text, const DnParseProblem& problem) {
  std::size_t column = 0;  // code points before the problem
  std::size_t total = 0;
  for (std::size_t offset = 0; offset < text.size(); offset += unit_length(text, offset)) {
    if (offset < problem.offset) {
      ++column;
    }
    ++total;
  }
  const std::size_t first = column > report_window_radius ? column - report_window_radius : 0;
  const std::size_t last = column + report_window_radius;  // exclusive

  std::string line;
  std::size_t marker_indent = column - first;
  if (first > 0) {
    line += "…";
    ++marker_indent;
  }
  std::size_t index = 0;
  for (std::size_t offset = 0; offset < text.size() && index < last; ++index) {
    const std::size_t length = unit_length(text, offset);
    if (index >= first) {
      const std::string_view unit = text.substr(offset, length);
      line += is_displayable(unit) ? unit : std::string_view("\uFFFD");
    }
    offset += length;
  }
  if (last < total) {
    line += "…";
  }

  const bool at_end = !problem.found.has_value();
  const std::string indent(marker_indent, ' ');
  std::string expected;
  for (const std::string_view item : problem.expected) {
    if (!expected.empty()) {
      expected += ", ";
    }
    expected += item;
  }
  return fmt::format(
      "Error: {} while parsing distinguished name\n"
      "   ╭─[1:{}]\n"
      " 1 │ {}\n"
      "   │ {}┬\n"
      "   │ {}╰── {}\n"
      " {} {}",
      at_end ? "Unexpected end of input" : "Unexpected token", column + 1, line, indent, indent,
      at_end ? std::string("end of input") : found_label(*problem.found),
      problem.expected.size() == 1 ? "Expected:" : "Expected one of:", expected);
}

}  // namespace

std::string display_text(const DnParseError& error) {
  std::string text;
  for (const DnParseProblem& problem : error.problems) {
    if (!text.empty()) {
      text += '\n';
    }
    text += render_problem(error.text, problem);
  }
  return text;
}

}  // namespace directory

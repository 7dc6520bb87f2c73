/*
 * Explains a noSuchObject result by comparing the requested DN with the matched DN. Both are cut
 * into RDN texts, and the matched ones are compared, by normalized keys, with the tail of the
 * requested ones. The number of requested RDNs left in front of that tail picks the kind of
 * report, which is later rendered as a message. The DNs are handled as plain text without the DN
 * parser, so a malformed one still gets a report.
 */
#include "directory/search/not_found.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "directory/log/escape.h"
#include "directory/support/utf8.h"

namespace directory {

namespace {

// `sequence` must be one well-formed UTF-8 sequence; `trim` checks the length before calling.
bool is_white_space(std::string_view sequence) {
  return u_isUWhiteSpace(static_cast<UChar32>(utf8_code_point(sequence)));
}

bool is_continuation_byte(char c) { return (static_cast<std::uint8_t>(c) & 0xC0U) == 0x80U; }

// Trims Unicode white space, not only the ASCII blanks, at both ends.
std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text, 0);
    if (length == 0 || !is_white_space(text.substr(0, length))) {
      break;
    }
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back over at most three continuation bytes, as a UTF-8 sequence has at most four
    // bytes, to find where the last character starts.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation_byte(text[start])) {
      --start;
    }
    const std::size_t length = text.size() - start;
    // The sequence must reach exactly to the end of the text, so a stray or cut-off one stops the
    // trimming.
    if (utf8_sequence_length(text, start) != length || !is_white_space(text.substr(start))) {
      break;
    }
    text.remove_suffix(length);
  }
  return text;
}

// The full mapping (SpecialCasing included), so "İ" becomes "i̇" and a final "Σ" becomes "ς",
// without the rules of any one language.
std::string to_lower(std::string_view text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  return lower;
}

std::string join(const std::vector<std::string_view>& pieces, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      joined += separator;
    }
    joined += pieces[i];
  }
  return joined;
}

}  // namespace

std::vector<std::string_view> split_rdn_texts(std::string_view dn) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  for (std::size_t i = 0; i < dn.size(); ++i) {
    if (dn[i] == '\\') {
      // With this skip, `cn=a\,b,dc=x` gives `cn=a\,b` and `dc=x`. After a trailing backslash it
      // just ends the loop.
      ++i;  // the escaped character, which never ends a piece
    } else if (dn[i] == ',') {
      pieces.push_back(trim(dn.substr(piece_start, i - piece_start)));
      piece_start = i + 1;
    }
  }
  const std::string_view rest = trim(dn.substr(piece_start));
  if (!rest.empty() || !pieces.empty()) {
    pieces.push_back(rest);
  }
  return pieces;
}

// For example, `CN = Ann + UID=7` becomes `cn=ann+uid=7`. A part without "=" is trimmed and
// lower-cased whole.
std::string rdn_match_key(std::string_view rdn) {
  std::string key;
  std::size_t part_start = 0;
  while (true) {
    const std::size_t plus = rdn.find('+', part_start);
    const std::string_view part = rdn.substr(part_start, plus == std::string_view::npos ? plus : plus - part_start);
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      key += to_lower(trim(part));
    } else {
      key += to_lower(trim(part.substr(0, equals)));
      key += '=';
      key += to_lower(trim(part.substr(equals + 1)));
    }
    if (plus == std::string_view::npos) {
      return key;
    }
    key += '+';
    part_start = plus + 1;
  }
}

NotFoundReport classify_not_found(std::string_view requested_dn, std::string_view matched_dn) {
  // Starts as unrelated, so the early returns for a mismatch leave `kind` alone.
  NotFoundReport report{NotFoundReport::MatchedDnUnrelated{}, std::string(requested_dn), std::string(matched_dn)};
  if (trim(matched_dn).empty()) {
    report.kind = NotFoundReport::NothingExists{};
    return report;
  }
  const std::vector<std::string_view> requested = split_rdn_texts(requested_dn);
  const std::vector<std::string_view> matched = split_rdn_texts(matched_dn);
  const std::size_t r = requested.size();
  const std::size_t m = matched.size();
  // Only a proper tail can be an ancestor. This also keeps the unsigned `r - m` below from
  // wrapping.
  if (m >= r) {
    return report;
  }
  for (std::size_t i = 0; i < m; ++i) {
    // Aligns both lists at their right ends: with r = 4 and m = 2, `matched[0]` meets
    // `requested[2]`.
    if (rdn_match_key(requested[r - m + i]) != rdn_match_key(matched[i])) {
      return report;
    }
  }
  if (r - m == 1) {
    report.kind = NotFoundReport::ParentExists{};
  } else {
    // Takes one RDN more than matched: for `a,b,c,d` with `c,d` matched, it starts at index 1 and
    // yields `b,c,d`.
    const std::vector<std::string_view> missing(requested.begin() + static_cast<std::ptrdiff_t>(r - m - 1),
                                                requested.end());
    report.kind = NotFoundReport::AncestorExists{join(missing, ",")};
  }
  return report;
}

std::string display_text(const NotFoundReport& report) {
  // `std::visit` needs an overload for each kind, so adding a kind without one fails to compile.
  struct Render {
    const NotFoundReport& report;
    std::string operator()(const NotFoundReport::ParentExists&) const {
      return fmt::format("entry '{}' does not exist (noSuchObject, its parent '{}' does exist)",
                         log::escaped_text(report.requested_dn), log::escaped_text(report.matched_dn));
    }
    std::string operator()(const NotFoundReport::AncestorExists& kind) const {
      return fmt::format("'{}' does not exist, so neither does '{}' (noSuchObject, deepest existing ancestor: '{}')",
                         log::escaped_text(kind.missing_ancestor), log::escaped_text(report.requested_dn),
                         log::escaped_text(report.matched_dn));
    }
    std::string operator()(const NotFoundReport::NothingExists&) const {
      return fmt::format(
          "no part of '{}' exists on this server, not even the base of the directory (noSuchObject without matched "
          "DN); check the server and the base DN, entries hidden by access controls look the same",
          log::escaped_text(report.requested_dn));
    }
    std::string operator()(const NotFoundReport::MatchedDnUnrelated&) const {
      return fmt::format("'{}' does not exist (noSuchObject, matched DN reported by the server: '{}')",
                         log::escaped_text(report.requested_dn), log::escaped_text(report.matched_dn));
    }
  };
  return std::visit(Render{report}, report.kind);
}

}  // namespace directory

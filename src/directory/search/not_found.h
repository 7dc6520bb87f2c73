// The explanation of a search whose base entry does not exist (noSuchObject): which part of the
// requested DN the server reports as existing.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace directory {

struct NotFoundReport {
  // The matched DN is the requested DN less its first RDN.
  struct ParentExists {};
  // The matched DN is a shorter tail; `missing_ancestor` is the highest missing entry, one
  // level below the matched DN.
  struct AncestorExists {
    std::string missing_ancestor;
  };
  // The server reported no matched DN at all.
  struct NothingExists {};
  // The matched DN is no tail of the requested DN.
  struct MatchedDnUnrelated {};

  using Kind = std::variant<ParentExists, AncestorExists, NothingExists, MatchedDnUnrelated>;

  Kind kind;
  std::string requested_dn;  // as the caller passed it
  std::string matched_dn;    // as the server sent it
};

std::string display_text(const NotFoundReport& report);

// RDNs are compared by `rdn_match_key`, so letter case and blanks around RDNs and "=" do not
// matter.
NotFoundReport classify_not_found(std::string_view requested_dn, std::string_view matched_dn);

// The DN text cut at every comma that no backslash precedes, each piece trimmed of white
// space. A blank text has no pieces; a trailing comma leaves an empty last piece. The pieces
// are views into `dn`.
std::vector<std::string_view> split_rdn_texts(std::string_view dn);

// The RDN text with each "+"-separated part trimmed around its first "=" and lower-cased by
// the full Unicode mapping, parts kept in the order written.
std::string rdn_match_key(std::string_view rdn);

}  // namespace directory

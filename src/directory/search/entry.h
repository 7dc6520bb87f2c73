// One search result entry as the server sent it, its values sorted into text and binary.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "directory/ldap/protocol/messages.h"
#include "directory/support/ascii_case.h"

namespace directory {

// Attribute description to its values in the order received. Descriptions compare without
// regard to ASCII letter case, as LDAP has them (a server need not echo the spelling asked
// for), but over the whole description, so "cn;lang-en" stays apart from "cn". A key keeps the
// spelling first received. Looked up with string views.
using AttributeMap = std::map<std::string, std::vector<std::string>, AsciiCaseLess>;

struct DirectoryEntry {
  std::string dn;  // as received, neither parsed nor normalized
  AttributeMap text_attributes;
  AttributeMap binary_attributes;  // values are byte strings, not UTF-8
};

// An attribute goes whole into `text_attributes` when all its values are UTF-8, else whole
// into `binary_attributes`. A description that comes twice, in whatever letter case, replaces
// its earlier text values but adds to its earlier binary values.
DirectoryEntry to_directory_entry(ldap::SearchResultEntry&& received);

}  // namespace directory

/*
 * Moves a received entry's strings into two maps, choosing per attribute by whether all its values
 * are UTF-8.
 */
#include "directory/search/entry.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "directory/support/utf8.h"

namespace directory {

DirectoryEntry to_directory_entry(ldap::SearchResultEntry&& received) {
  DirectoryEntry entry{std::move(received.dn), {}, {}};
  for (ldap::PartialAttribute& attribute : received.attributes) {
    // True for an attribute without values, which therefore lands among the text ones.
    const bool all_text =
        std::ranges::all_of(attribute.values, [](const std::string& value) { return is_valid_utf8(value); });
    if (all_text) {
      entry.text_attributes.insert_or_assign(std::move(attribute.description), std::move(attribute.values));
      continue;
    }
    // A description whose occurrences differ in kind ends up in both maps.
    std::vector<std::string>& values = entry.binary_attributes[std::move(attribute.description)];
    values.insert(values.end(), std::make_move_iterator(attribute.values.begin()),
                  std::make_move_iterator(attribute.values.end()));
  }
  return entry;
}

}  // namespace directory

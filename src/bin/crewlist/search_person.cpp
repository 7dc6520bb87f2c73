/*
 * Looks up a single entry by its DN and turns it into a `Person`. The filter is evaluated by the
 * server, so an entry of another class comes back as a successful search without records, and the
 * answer is then an empty list. Errors from the search and from the mapping both arrive through
 * `search_mapped` and are passed on unchanged.
 */
#include "crewlist/search_person.h"

#include <utility>

#include "crewlist/log_target.h"
#include "crewlist/search_mapped.h"
#include "directory/log/log.h"
#include "directory/search/dn.h"
#include "directory/search/entry_mapping.h"

namespace crewlist {
namespace {

// The order here fixes the order of the record's parts after the DN; the structured binding in
// `search_person` has to follow it, since swapping two texts would still compile.
constexpr directory::EntryMapping person_mapping{directory::RequiredText{"displayName"},
                                                 directory::RequiredText{"uid"}};

}  // namespace

asio::awaitable<std::expected<std::vector<Person>, CrewlistError>> search_person(directory::DirectorySession& session,
                                                                                  std::string dn) {
  const directory::log::Span span(directory::log::Level::Info, log_target, "search_person", "dn", dn);
  auto records = co_await search_mapped(session, std::move(dn), directory::SearchScope::BaseObject,
                                        "(objectClass=person)", person_mapping);
  if (!records) {
    co_return std::unexpected(std::move(records.error()));
  }
  std::vector<Person> persons;
  for (auto& [entry_dn, display_name, uid] : *records) {
    // The server's DN for the entry, not the text the caller had.
    persons.push_back(Person{directory::dn_to_text(entry_dn), std::move(display_name), std::move(uid)});
  }
  co_return persons;
}

}  // namespace crewlist

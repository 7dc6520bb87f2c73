#include "crewlist/search_person.h"

#include <utility>

#include "crewlist/log_target.h"
#include "directory/log/log.h"
#include "directory/search/dn.h"
#include "directory/search/entry_mapping.h"
#include "directory/search/search.h"

namespace crewlist {
namespace {

constexpr directory::EntryMapping person_mapping{directory::RequiredText{"displayName"},
                                                 directory::RequiredText{"uid"}};

}  // namespace

asio::awaitable<std::expected<std::vector<Person>, CrewlistError>> search_person(directory::DirectorySession& session,
                                                                                  std::string dn) {
  const directory::log::Span span(directory::log::Level::Info, log_target, "search_person", "dn", dn);
  auto entries = co_await directory::search_directory(session, dn, directory::SearchScope::BaseObject,
                                                      "(objectClass=person)", person_mapping.attribute_names());
  if (!entries) {
    co_return std::unexpected(CrewlistError(std::move(entries.error())));
  }
  std::vector<Person> persons;
  for (auto& entry : *entries) {
    auto mapped = person_mapping.map_entry(std::move(entry));
    if (!mapped) {
      co_return std::unexpected(CrewlistError(std::move(mapped.error())));
    }
    auto& [entry_dn, display_name, uid] = *mapped;
    // The server's DN for the entry, not the text the caller had.
    persons.push_back(Person{directory::dn_to_text(entry_dn), std::move(display_name), std::move(uid)});
  }
  co_return persons;
}

}  // namespace crewlist

#include "crewlist/search_organization.h"

#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "crewlist/log_target.h"
#include "crewlist/search_person.h"
#include "directory/log/log.h"
#include "directory/search/dn.h"
#include "directory/search/entry_mapping.h"
#include "directory/search/search.h"

namespace crewlist {
namespace {

constexpr directory::EntryMapping organization_mapping{directory::TextList{"systemAdministrator"}};

}  // namespace

asio::awaitable<std::expected<std::vector<Person>, CrewlistError>> search_organization(
    directory::DirectorySession& session, std::string dn) {
  const directory::log::Span span(directory::log::Level::Info, log_target, "search_organization", "dn", dn);
  auto entries = co_await directory::search_directory(session, dn, directory::SearchScope::BaseObject,
                                                      "(objectClass=organization)",
                                                      organization_mapping.attribute_names());
  if (!entries) {
    co_return std::unexpected(CrewlistError(std::move(entries.error())));
  }
  std::vector<Person> persons;
  for (auto& entry : *entries) {
    auto mapped = organization_mapping.map_entry(std::move(entry));
    if (!mapped) {
      co_return std::unexpected(CrewlistError(std::move(mapped.error())));
    }
    auto& [organization_dn, administrators] = *mapped;
    for (const auto& administrator : administrators) {
      auto found = co_await search_person(session, administrator);
      if (!found) {
        co_return std::unexpected(
            referenced(std::move(found.error()), administrator,
                       fmt::format("a system administrator of organization '{}'",
                                   directory::dn_to_text(organization_dn))));
      }
      persons.insert(persons.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    }
  }
  co_return persons;
}

}  // namespace crewlist

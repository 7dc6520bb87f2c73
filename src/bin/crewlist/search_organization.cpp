/*
 * Resolves an organization to persons in two stages: one search reads the administrators' DNs from
 * the entry, then each DN goes through `search_person`, one after the other. The results are
 * joined in the order of the values. The first administrator whose lookup fails ends the whole
 * call, and the persons gathered so far are dropped.
 */
#include "crewlist/search_organization.h"

#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "crewlist/log_target.h"
#include "crewlist/search_mapped.h"
#include "crewlist/search_person.h"
#include "directory/log/log.h"
#include "directory/search/dn.h"
#include "directory/search/entry_mapping.h"

namespace crewlist {
namespace {

constexpr directory::EntryMapping organization_mapping{directory::TextList{"systemAdministrator"}};

}  // namespace

asio::awaitable<std::expected<std::vector<Person>, CrewlistError>> search_organization(
    directory::DirectorySession& session, std::string dn) {
  const directory::log::Span span(directory::log::Level::Info, log_target, "search_organization", "dn", dn);
  auto records = co_await search_mapped(session, dn, directory::SearchScope::BaseObject, "(objectClass=organization)",
                                        organization_mapping);
  if (!records) {
    co_return std::unexpected(std::move(records.error()));
  }
  std::vector<Person> persons;
  // A base-scope search yields at most one entry, so this runs once or not at all; without a
  // record the answer is an empty list, not an error.
  for (auto& [organization_dn, administrators] : *records) {
    for (const auto& administrator : administrators) {
      auto found = co_await search_person(session, administrator);
      if (!found) {
        co_return std::unexpected(
            referenced(std::move(found.error()), administrator,
                       fmt::format("a system administrator of organization '{}'",
                                   directory::dn_to_text(organization_dn))));
      }
      // A lookup may succeed with nobody: of values A, B and C where B is no person, A and C
      // remain. A value listed twice is searched and added twice.
      persons.insert(persons.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    }
  }
  co_return persons;
}

}  // namespace crewlist

// The lookup of one organization entry and of its system administrators.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "crewlist/crewlist_error.h"
#include "crewlist/person.h"
#include "directory/session/session.h"

namespace crewlist {

// A base-scope search of the DN for an organization; the persons of its systemAdministrator
// values, in order, each looked up as a person whatever its DN says (and without the cache);
// nobody when the entry is no organization. Runs inside the INFO span `search_organization`
// with the DN as field `dn`.
asio::awaitable<std::expected<std::vector<Person>, CrewlistError>> search_organization(
    directory::DirectorySession& session, std::string dn);

}  // namespace crewlist

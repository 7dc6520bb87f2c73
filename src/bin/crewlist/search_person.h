// The lookup of one person entry.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "crewlist/crewlist_error.h"
#include "crewlist/person.h"
#include "directory/session/session.h"

namespace crewlist {

// A base-scope search of the DN for a person: that person, or nobody when the entry is no
// person. Runs inside the INFO span `search_person` with the DN as field `dn`.
asio::awaitable<std::expected<std::vector<Person>, CrewlistError>> search_person(directory::DirectorySession& session,
                                                                                  std::string dn);

}  // namespace crewlist

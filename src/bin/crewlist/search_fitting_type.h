// The resolution of one related DN to the persons it stands for, answered from `CACHE` when
// it can be.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "crewlist/crewlist_error.h"
#include "crewlist/person.h"
#include "directory/session/session.h"

namespace crewlist {

// An organization stands for its system administrators, a person for that person, an account
// for nobody; any other DN is `NoFittingTypeFound`. Every answer is stored in `CACHE` under
// the DN text as given, failures never. Runs inside the INFO span `search_fitting_type` with
// the DN as field `dn`.
asio::awaitable<std::expected<std::vector<Person>, CrewlistError>> search_fitting_type(
    directory::DirectorySession& session, std::string dn);

}  // namespace crewlist

// crewlist's top-level routine: every project with its related persons, printed as one JSON
// document.
#pragma once

#include <expected>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "crewlist/crewlist_error.h"

namespace crewlist {

// Prints nothing unless every project was listed; the first failure ends the run.
asio::awaitable<std::expected<void, CrewlistError>> do_search(asio::any_io_executor worker);

}  // namespace crewlist

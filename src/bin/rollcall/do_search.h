// rollcall's top-level routine: every person below ou=people of the base DN, as one JSON array.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "directory/search/entry_mapping.h"
#include "directory/search/search_failure.h"
#include "directory/session/connect_error.h"

namespace rollcall {

// A component's failure, shown with that component's own text and nothing added.
struct RollcallError {
  std::variant<directory::DirectoryConnectError, directory::SearchFailure, directory::EntryMappingError> failure;
};
std::string display_text(const RollcallError& error);

asio::awaitable<std::expected<void, RollcallError>> do_search(asio::any_io_executor worker);

}  // namespace rollcall

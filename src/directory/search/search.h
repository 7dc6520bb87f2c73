// The one way the programs query the directory: a search that yields every entry or a failure.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "directory/search/entry.h"
#include "directory/search/search_failure.h"

namespace directory {

struct DirectorySession;

// Holds the session until the final result: the entries in the order the server sent them, or,
// for a client failure or any result code but success, a failure and no entries. An empty
// attribute list asks for all user attributes.
asio::awaitable<std::expected<std::vector<DirectoryEntry>, SearchFailure>> search_directory(
    DirectorySession& session, std::string base, SearchScope scope, std::string filter,
    std::vector<std::string> attributes);

// Takes each entry of a search as it arrives, on the connection driver's thread, while the
// server still sends the rest. It must touch nothing the caller uses before the search completes.
using EntryReceiver = std::function<void(DirectoryEntry&&)>;

// The same search, but each entry goes to `receive` as soon as it has arrived. When the search
// fails, whatever `receive` made of the entries is to be discarded.
asio::awaitable<std::expected<void, SearchFailure>> search_directory(DirectorySession& session, std::string base,
                                                                     SearchScope scope, std::string filter,
                                                                     std::vector<std::string> attributes,
                                                                     EntryReceiver receive);

}  // namespace directory

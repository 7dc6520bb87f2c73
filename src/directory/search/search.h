// The one way the programs query the directory: a search that yields every entry or a failure.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <concepts>
#include <functional>
#include <memory>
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

// Whatever a search makes of its entries as they arrive: called with each entry on the connection
// driver's thread, while the server still sends the rest.
template <class Accumulator>
concept EntryAccumulator = std::movable<Accumulator> && std::invocable<Accumulator&, DirectoryEntry&&>;

namespace searching {

using EntryReceiver = std::function<void(DirectoryEntry&&)>;

// The search itself, each entry handed to `receive` as it arrives.
asio::awaitable<std::expected<void, SearchFailure>> search_each(DirectorySession& session, std::string base,
                                                                SearchScope scope, std::string filter,
                                                                std::vector<std::string> attributes,
                                                                EntryReceiver receive);

}  // namespace searching

// The same search, but each entry goes to `accumulator` as soon as it has arrived. The
// accumulator is moved in and handed back with the outcome, so it shares nothing with the caller
// while the driver's thread feeds it; when the search fails, it is dropped.
template <EntryAccumulator Accumulator>
asio::awaitable<std::expected<Accumulator, SearchFailure>> search_directory(DirectorySession& session,
                                                                            std::string base, SearchScope scope,
                                                                            std::string filter,
                                                                            std::vector<std::string> attributes,
                                                                            Accumulator accumulator) {
  // Shared with the receiver, which the driver may let go of only after the reply.
  auto owned = std::make_shared<Accumulator>(std::move(accumulator));
  searching::EntryReceiver receive = [owned](DirectoryEntry&& entry) { (*owned)(std::move(entry)); };
  auto searched = co_await searching::search_each(session, std::move(base), scope, std::move(filter),
                                                  std::move(attributes), std::move(receive));
  if (!searched) {
    co_return std::unexpected(std::move(searched.error()));
  }
  co_return std::move(*owned);
}

}  // namespace directory

// A lookup whose entries are mapped as they arrive, every failure a CrewlistError.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "crewlist/crewlist_error.h"
#include "directory/search/entry_mapping.h"
#include "directory/search/search.h"

namespace crewlist {

// Maps each entry as it arrives; the first that does not map stops the mapping.
template <class Mapping>
struct MappedEntries {
  const Mapping* mapping;
  std::vector<typename Mapping::Record> records;
  std::optional<directory::EntryMappingError> failure;

  void operator()(directory::DirectoryEntry&& entry) {
    if (failure) {
      return;
    }
    auto mapped = mapping->map_entry(std::move(entry));
    if (!mapped) {
      failure = std::move(mapped.error());
      return;
    }
    records.push_back(std::move(*mapped));
  }
};

// The records of a search for `mapping`'s attributes, in the order the server sent the entries.
// A failed search is the failure; an entry that does not map is, once the search has succeeded.
template <class Mapping>
asio::awaitable<std::expected<std::vector<typename Mapping::Record>, CrewlistError>> search_mapped(
    directory::DirectorySession& session, std::string base, directory::SearchScope scope, std::string filter,
    const Mapping& mapping) {
  // Named before the co_await: g++ 12 destroys a braced temporary in its operand twice.
  MappedEntries<Mapping> mapper{&mapping, {}, {}};
  auto mapped = co_await directory::search_directory(session, std::move(base), scope, std::move(filter),
                                                     mapping.attribute_names(), std::move(mapper));
  if (!mapped) {
    co_return std::unexpected(CrewlistError(std::move(mapped.error())));
  }
  if (mapped->failure) {
    co_return std::unexpected(CrewlistError(std::move(*mapped->failure)));
  }
  co_return std::move(mapped->records);
}

}  // namespace crewlist

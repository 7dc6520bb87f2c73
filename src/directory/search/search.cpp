#include "directory/search/search.h"

#include <utility>

#include "directory/session/session.h"

namespace directory {

namespace searching {

asio::awaitable<std::expected<void, SearchFailure>> search_each(DirectorySession& session, std::string base,
                                                                SearchScope scope, std::string filter,
                                                                std::vector<std::string> attributes,
                                                                EntryReceiver receive) {
  // Built outside the co_await: g++ 12 destroys a braced temporary there twice.
  ldap::SearchRequest request{base, scope, filter, attributes};
  // Each entry is sorted into text and binary values on the driver's thread as it arrives,
  // while the server still sends the rest, rather than all at once here at the end.
  ldap::EntrySink convert = [receive = std::move(receive)](ldap::SearchResultEntry&& received) {
    receive(to_directory_entry(std::move(received)));
  };
  auto outcome = co_await session.connection.search(std::move(request), std::move(convert));
  if (!outcome) {
    co_return std::unexpected(SearchFailure{std::move(base), scope, std::move(filter), std::move(attributes),
                                            SearchFailure::ClientFailure{std::move(outcome.error())}});
  }
  ldap::LdapResult& result = outcome->result;
  if (!result.is_success()) {
    co_return std::unexpected(SearchFailure{
        std::move(base), scope, std::move(filter), std::move(attributes),
        SearchFailure::ServerResult{result.code, std::move(result.matched_dn), std::move(result.diagnostic_message)}});
  }
  co_return std::expected<void, SearchFailure>{};
}

}  // namespace searching

namespace {

struct KeepEntries {
  std::vector<DirectoryEntry> entries;
  void operator()(DirectoryEntry&& entry) { entries.push_back(std::move(entry)); }
};

}  // namespace

asio::awaitable<std::expected<std::vector<DirectoryEntry>, SearchFailure>> search_directory(
    DirectorySession& session, std::string base, SearchScope scope, std::string filter,
    std::vector<std::string> attributes) {
  // Named before the co_await: g++ 12 destroys a braced temporary in its operand twice.
  KeepEntries keep;
  auto kept = co_await search_directory(session, std::move(base), scope, std::move(filter), std::move(attributes),
                                        std::move(keep));
  if (!kept) {
    co_return std::unexpected(std::move(kept.error()));
  }
  co_return std::move(kept->entries);
}

}  // namespace directory

/*
 * Resolves one DN to persons, from the cache if it has an answer and from the directory if not. On
 * a miss, the type fitted to the DN text picks the organization search, the person search or an
 * empty answer without a request. Hit and miss meet again at one store, which comes before the
 * answer is returned. A failed lookup, fit or search returns before that store, so no failure
 * reaches the cache.
 */
#include "crewlist/search_fitting_type.h"

#include <utility>

#include "crewlist/fitting_type.h"
#include "crewlist/log_target.h"
#include "crewlist/member_cache.h"
#include "crewlist/search_organization.h"
#include "crewlist/search_person.h"
#include "directory/log/escape.h"
#include "directory/log/log.h"

namespace crewlist {
namespace {

asio::awaitable<std::expected<std::vector<Person>, CrewlistError>> search_by_type(directory::DirectorySession& session,
                                                                                   std::string dn) {
  const auto type = fitting_type(dn);
  if (!type) {
    directory::log::record(directory::log::Level::Debug, log_target, "Tried to search DN {}",
                           directory::log::escaped_text(dn));
    co_return std::unexpected(no_fitting_type_found(std::move(dn)));
  }
  switch (*type) {
    case FittingType::Organization:
      co_return co_await search_organization(session, std::move(dn));
    case FittingType::Person:
      co_return co_await search_person(session, std::move(dn));
    case FittingType::Account:
      break;  // nobody, and no search
  }
  co_return std::vector<Person>{};
}

}  // namespace

asio::awaitable<std::expected<std::vector<Person>, CrewlistError>> search_fitting_type(
    directory::DirectorySession& session, std::string dn) {
  const directory::log::Span span(directory::log::Level::Info, log_target, "search_fitting_type", "dn", dn);
  auto cached = CACHE.lookup(dn);
  if (!cached) {
    co_return std::unexpected(CrewlistError(cached.error()));
  }
  std::vector<Person> answer;
  // Tests whether an answer is present, not whether it names anyone: a cached empty list counts as
  // a hit and causes no search.
  if (*cached) {
    answer = std::move(**cached);
  } else {
    // The DN is copied here, not moved, because the store below still needs it as the key.
    auto searched = co_await search_by_type(session, dn);
    if (!searched) {
      co_return std::unexpected(std::move(searched.error()));
    }
    answer = std::move(*searched);
  }
  // A hit passes through here too and is stored again. When storing fails, the caller gets that
  // error even though the persons were found.
  if (auto stored = CACHE.store(dn, answer); !stored) {
    co_return std::unexpected(CrewlistError(stored.error()));
  }
  co_return answer;
}

}  // namespace crewlist

/*
 * Both operations take the mutex first and pass on its error without touching the map.
 */
#include "crewlist/member_cache.h"

namespace crewlist {

MemberCache CACHE;

std::expected<std::optional<std::vector<Person>>, PoisonedLockError> MemberCache::lookup(std::string_view dn) {
  auto guard = mutex_.lock();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  const auto found = answers_.find(dn);
  if (found == answers_.end()) {
    return std::nullopt;
  }
  // Copied before the guard is destroyed, since another store could replace the list afterwards. A
  // stored empty list is still a hit.
  return found->second;
}

std::expected<void, PoisonedLockError> MemberCache::store(std::string_view dn, const std::vector<Person>& persons) {
  auto guard = mutex_.lock();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  answers_.insert_or_assign(std::string(dn), persons);
  return {};
}

}  // namespace crewlist

// The answers of member resolution, kept for the whole run so that a DN named by many projects
// costs one directory lookup.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crewlist/person.h"
#include "crewlist/poisoning_mutex.h"

namespace crewlist {

// Keys are DN texts exactly as resolved: case-sensitive, not normalised. Nothing is removed.
// The lock is held only inside `lookup` and `store`, never while a caller searches.
class MemberCache {
 public:
  // A copy of the list stored for the DN; none when the DN was never stored.
  std::expected<std::optional<std::vector<Person>>, PoisonedLockError> lookup(std::string_view dn);

  // Stores a copy of the list, replacing whatever was stored for the DN.
  std::expected<void, PoisonedLockError> store(std::string_view dn, const std::vector<Person>& persons);

 private:
  // Hashes a DN given as a string or a string view alike, so looking one up copies nothing.
  struct DnHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view dn) const noexcept { return std::hash<std::string_view>{}(dn); }
  };

  PoisoningMutex mutex_;
  std::unordered_map<std::string, std::vector<Person>, DnHash, std::equal_to<>> answers_;
};

// The one cache of the process.
extern MemberCache CACHE;

}  // namespace crewlist

/*
 * Tests the cache of persons by DN: what a lookup returns after a store, that callers and cache
 * share no data, and what happens after an exception inside it. For the last, the program's global
 * operator new is replaced by one that throws while a thread-local flag is set. A lookup has two
 * layers: the outer one tells whether the lock was usable, the inner one whether the DN was
 * stored.
 */
#include "crewlist/member_cache.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "crewlist/crewlist_error.h"

namespace {

// Lets a test make every allocation of its thread fail, to break the cache's lock the way a
// real failure inside it would.
thread_local bool allocations_fail = false;

// Allocations of this thread fail for as long as an object of this class lives. The destructor
// sets the flag to false rather than to its former value, so nested objects would end the failing
// early.
class FailingAllocations {
 public:
  FailingAllocations() { allocations_fail = true; }
  ~FailingAllocations() { allocations_fail = false; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// The whole family that is not over-aligned is replaced, so that no allocation of this program
// meets a deallocation of another allocator (which sanitizers report).
void* allocate(std::size_t size) {
  if (!allocations_fail) {
    // malloc may return null for size 0, which would be taken for a failure here, while operator
    // new must return a non-null pointer; hence at least one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
      return memory;
    }
  }
  throw std::bad_alloc();
}

// The nothrow forms must report failure by null, so the exception is turned into one here.
void* allocate(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept { return allocate(size, tag); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return allocate(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace crewlist {
namespace {

const std::vector<Person> amy{{"uid=amy,ou=people,o=top", "Amy Ash", "amy"}};

TEST(MemberCache, AnswersWhatWasStoredUnderTheExactDnText) {
  MemberCache cache;
  ASSERT_TRUE(cache.store("uid=amy,ou=people,o=top", amy));
  ASSERT_TRUE(cache.store("uid=svc,ou=accounts,o=top", {}));

  EXPECT_EQ(cache.lookup("uid=amy,ou=people,o=top").value(), std::optional(amy));
  // An empty answer is an answer, not a miss.
  EXPECT_EQ(cache.lookup("uid=svc,ou=accounts,o=top").value(), std::optional(std::vector<Person>{}));
  // Keys are compared as text, not as DNs: another letter case or a space after a comma is a miss,
  // even if a directory would treat the names as equal.
  EXPECT_EQ(cache.lookup("UID=amy,ou=people,o=top").value(), std::nullopt);
  EXPECT_EQ(cache.lookup("uid=amy, ou=people,o=top").value(), std::nullopt);

  // A second store under the same DN replaces the first answer.
  const std::vector<Person> replacement{{"uid=amy,ou=people,o=top", "Amy Birch", "amy"}};
  ASSERT_TRUE(cache.store("uid=amy,ou=people,o=top", replacement));
  EXPECT_EQ(cache.lookup("uid=amy,ou=people,o=top").value(), std::optional(replacement));
}

TEST(MemberCache, CallersWorkOnTheirOwnCopies) {
  MemberCache cache;
  auto stored = amy;
  ASSERT_TRUE(cache.store("uid=amy,ou=people,o=top", stored));
  stored.front().uid = "changed after storing";
  stored.push_back(stored.front());

  auto first = cache.lookup("uid=amy,ou=people,o=top");
  ASSERT_TRUE(first && *first);
  (*first)->front().display_name = "changed after looking up";
  (*first)->clear();

  EXPECT_EQ(cache.lookup("uid=amy,ou=people,o=top").value(), std::optional(amy));
}

TEST(MemberCache, AFailureInsideBreaksTheLockForEveryLaterCaller) {
  MemberCache cache;
  ASSERT_TRUE(cache.store("uid=amy,ou=people,o=top", amy));
  ASSERT_TRUE(cache.lookup("uid=amy,ou=people,o=top"));  // a holder that leaves normally breaks nothing
  {
    // The lookup has to allocate for its answer and throws while it holds the lock. The block ends
    // the failing before the checks below, which need memory for their strings.
    const FailingAllocations failing;
    EXPECT_THROW(static_cast<void>(cache.lookup("uid=amy,ou=people,o=top")), std::bad_alloc);
  }

  const auto lookup = cache.lookup("uid=amy,ou=people,o=top");
  ASSERT_FALSE(lookup);
  EXPECT_EQ(display_text(CrewlistError(lookup.error())),
            "Failed to acquire mutex lock for cache: poisoned lock: another task failed inside");
  // Storing is refused as well, even under a DN the cache has not seen: the whole cache is broken,
  // not one entry.
  const auto store = cache.store("uid=bob,ou=people,o=top", {});
  ASSERT_FALSE(store);
  EXPECT_EQ(display_text(store.error()), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace crewlist

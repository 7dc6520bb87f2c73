/*
 * Detects a holder that leaves by an exception by comparing the count of exceptions in flight at
 * locking and at release.
 */
#include "crewlist/poisoning_mutex.h"

#include <exception>
#include <utility>

namespace crewlist {

std::string display_text(const PoisonedLockError&) { return "poisoned lock: another task failed inside"; }

PoisoningMutex::Guard::Guard(PoisoningMutex& owner, int exceptions_on_entry)
    : owner_(&owner), lock_(owner.mutex_), exceptions_on_entry_(exceptions_on_entry) {}

// Clearing the source's owner keeps its destructor from marking the mutex, which matters when lock
// returns its guard by move.
PoisoningMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      lock_(std::move(other.lock_)),
      exceptions_on_entry_(other.exceptions_on_entry_) {}

PoisoningMutex::Guard::~Guard() {
  // More exceptions in flight than when the lock was taken: this holder is being unwound.
  if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_on_entry_) {
    // Written while the mutex is still held, as lock_ is released only after this body.
    owner_->broken_ = true;
  }
}

std::expected<PoisoningMutex::Guard, PoisonedLockError> PoisoningMutex::lock() {
  // A guard taken during unwinding starts at 1, so ending at 1 breaks nothing.
  Guard guard(*this, std::uncaught_exceptions());
  if (broken_) {
    return std::unexpected(PoisonedLockError{});
  }
  return guard;
}

}  // namespace crewlist

// A mutex that stays broken once a holder has left it by an exception, so that nobody goes on
// working on data that may have been left half changed.
#pragma once

#include <expected>
#include <mutex>
#include <string>

namespace crewlist {

// The lock was broken by an earlier holder.
struct PoisonedLockError {};

// "poisoned lock: another task failed inside"
std::string display_text(const PoisonedLockError& error);

class PoisoningMutex {
 public:
  // Holds the mutex until destroyed; breaks it when destroyed during stack unwinding.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend PoisoningMutex;
    Guard(PoisoningMutex& owner, int exceptions_on_entry);

    PoisoningMutex* owner_;  // null once moved from
    std::unique_lock<std::mutex> lock_;
    int exceptions_on_entry_;
  };

  // Waits for the mutex; fails, without holding it, when it is broken.
  std::expected<Guard, PoisonedLockError> lock();

 private:
  std::mutex mutex_;
  bool broken_ = false;  // only touched while `mutex_` is held
};

}  // namespace crewlist

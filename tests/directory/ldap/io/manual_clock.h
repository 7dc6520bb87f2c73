// A clock that moves only when a test moves it, and a timer that waits on it: the test runs its
// routine until nothing is ready, then moves the time to the next wait that is due, and so on,
// so that what happens when is exact and takes no real time.
#pragma once

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

namespace directory::ldap::test_support {

// Its times are the steady clock's, as transports report theirs, but stand still between moves.
class ManualClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = time_point::duration;

  static time_point now() { return state().now; }

  // Completes every wait due by the time of the earliest one, after moving the time there;
  // false when nothing waits, or nothing but waits until the end of time, which never comes.
  static bool advance_to_next_wait() {
    auto& waits = state().waits;
    time_point due = time_point::max();
    for (const auto& [id, wait] : waits) {
      due = std::min(due, wait.due);
    }
    if (due == time_point::max()) {
      return false;
    }
    state().now = due;
    for (auto wait = waits.begin(); wait != waits.end();) {
      auto next = std::next(wait);
      if (wait->second.due <= due) {
        finish(wait->first, std::error_code{});
      }
      wait = next;
    }
    return true;
  }

  static std::size_t waiting() { return state().waits.size(); }

  // Back to the start with nothing waiting, for the next case.
  // What is dropped may end timers of its own, which then find nothing of theirs.
  static void reset() { const State dropped = std::exchange(state(), State{}); }

  // Back to the start, leaving the waits as they are, never run nor destroyed: for a test whose
  // routine never ended and cannot be taken apart safely.
  static void abandon() { new State(std::exchange(state(), State{})); }

  // A wait until `due`; `complete` runs, posted, once it is due or cancelled.
  static std::uint64_t add_wait(time_point due, std::function<void(std::error_code)> complete) {
    const std::uint64_t id = state().next_id++;
    state().waits.emplace(id, Wait{due, std::move(complete)});
    return id;
  }

  static void finish(std::uint64_t id, std::error_code outcome) {
    auto found = state().waits.find(id);
    if (found == state().waits.end()) {
      return;
    }
    auto complete = std::move(found->second.complete);
    state().waits.erase(found);
    complete(outcome);
  }

 private:
  struct Wait {
    time_point due;
    std::function<void(std::error_code)> complete;
  };
  struct State {
    time_point now{};
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Wait> waits;
  };
  static State& state() {
    thread_local State current;
    return current;
  }
};

// Built, set and waited on as `asio::steady_timer` is, for one wait at a time.
class ManualTimer {
 public:
  using clock_type = ManualClock;
  using time_point = ManualClock::time_point;

  explicit ManualTimer(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ManualTimer(asio::any_io_executor executor, ManualClock::duration after)
      : executor_(std::move(executor)), due_(ManualClock::now() + after) {}
  ManualTimer(const ManualTimer&) = delete;
  ManualTimer& operator=(const ManualTimer&) = delete;
  ~ManualTimer() { cancel(); }

  // As a real timer's, a wait under way ends with operation_aborted.
  void expires_at(time_point due) {
    cancel();
    due_ = due;
  }

  void cancel() {
    if (wait_) {
      ManualClock::finish(*wait_, asio::error::operation_aborted);
    }
  }

  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto executor = asio::get_associated_executor(handler, executor_);
          // std::function wants a copyable target; the handler is moved into shared ownership.
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          const std::uint64_t id =
              ManualClock::add_wait(due_, [this, slot, executor, shared](std::error_code outcome) {
                wait_.reset();
                // Posted, as a real timer completes: never inside the call that finished it.
                asio::post(executor, [slot, shared, outcome]() mutable {
                  if (slot.is_connected()) {
                    slot.clear();
                  }
                  std::move(*shared)(outcome);
                });
              });
          wait_ = id;
          if (slot.is_connected()) {
            slot.assign([id](asio::cancellation_type) { ManualClock::finish(id, asio::error::operation_aborted); });
          }
        },
        token);
  }

 private:
  asio::any_io_executor executor_;
  time_point due_ = time_point::max();
  std::optional<std::uint64_t> wait_;  // the wait under way
};

}  // namespace directory::ldap::test_support

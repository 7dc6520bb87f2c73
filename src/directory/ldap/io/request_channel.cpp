#include "directory/ldap/io/request_channel.h"

#include <chrono>

#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/experimental/channel_error.hpp>
#include <asio/post.hpp>

namespace directory::ldap {

namespace {

// Long enough for a caller on another core to wake, take its reply and send the next request
// (20-45 us on a loaded machine); short enough that a caller with more to do first costs little.
constexpr std::chrono::microseconds look_ahead_time{50};

// A wait that ends with a request costs about the CPU of the two wake-ups it saves; one that ends
// without is lost. So the driver looks ahead only while at least this share of the caller's last
// returns (a moving average over about `returns_remembered` of them) came within that time, and
// keeps counting while it does not look.
constexpr double quick_enough = 0.5;
constexpr double returns_remembered = 16;

// Tells the core that this is a wait, so it spends less on it and yields to a sibling thread.
void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

std::error_code closed() { return asio::experimental::error::channel_closed; }

}  // namespace

RequestChannel::RequestChannel(asio::any_io_executor driver_executor) : driver_executor_(std::move(driver_executor)) {}

bool RequestChannel::send(DriverRequest request) {
  std::optional<Receiver> taker;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) {
      return false;
    }
    if (idle_since_) {
      const bool quick = std::chrono::steady_clock::now() - *idle_since_ < look_ahead_time;
      quick_returns_ += ((quick ? 1.0 : 0.0) - quick_returns_) / returns_remembered;
      idle_since_.reset();
    }
    if (receiver_ && !looking_) {
      taker = std::exchange(receiver_, std::nullopt);
      ++unanswered_;
    } else {
      waiting_.push_back(std::move(request));
      if (looking_) {
        sent_while_looking_.store(true, std::memory_order_release);
      }
      return true;
    }
  }
  finish(std::move(*taker), {}, std::move(request), Resume::Later);
  return true;
}

void RequestChannel::close() {
  std::optional<Receiver> waiter;
  std::deque<DriverRequest> dropped;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    waiter = std::exchange(receiver_, std::nullopt);
    dropped.swap(waiting_);
  }
  if (waiter) {
    finish(std::move(*waiter), closed(), {}, Resume::Later);
  }
}

void RequestChannel::start_receive(Receiver receiver) {
  std::optional<DriverRequest> request;
  {
    const std::lock_guard lock(mutex_);
    if (!closed_ && waiting_.empty()) {
      receiver_ = std::move(receiver);
      return;
    }
    if (!closed_) {
      request = std::move(waiting_.front());
      waiting_.pop_front();
      ++unanswered_;
    }
  }
  // Never inside the initiating call.
  finish(std::move(receiver), request ? std::error_code{} : closed(), request ? std::move(*request) : DriverRequest{},
         Resume::Later);
}

void RequestChannel::cancel_receive() {
  std::optional<Receiver> waiter;
  {
    const std::lock_guard lock(mutex_);
    waiter = std::exchange(receiver_, std::nullopt);
  }
  if (waiter) {
    finish(std::move(*waiter), asio::error::operation_aborted, {}, Resume::Later);
  }
}

void RequestChannel::reply_handed_over() {
  {
    const std::lock_guard lock(mutex_);
    if (unanswered_ > 0) {
      --unanswered_;
    }
    if (closed_ || looking_ || unanswered_ > 0 || !receiver_ || !waiting_.empty()) {
      return;
    }
    idle_since_ = std::chrono::steady_clock::now();
    if (quick_returns_ < quick_enough) {
      return;
    }
    looking_ = true;
    sent_while_looking_.store(false, std::memory_order_relaxed);
  }
  // After whatever the driver's thread is doing now, such as starting its next read.
  asio::post(driver_executor_, [self = shared_from_this()] { self->look_ahead(); });
}

void RequestChannel::look_ahead() {
  const auto until = std::chrono::steady_clock::now() + look_ahead_time;
  while (!sent_while_looking_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
    relax();
  }
  std::optional<Receiver> taker;
  std::optional<DriverRequest> request;
  {
    const std::lock_guard lock(mutex_);
    looking_ = false;
    if (!receiver_ || waiting_.empty()) {
      return;  // a later request wakes the driver as usual
    }
    taker = std::exchange(receiver_, std::nullopt);
    request = std::move(waiting_.front());
    waiting_.pop_front();
    ++unanswered_;
  }
  finish(std::move(*taker), {}, std::move(*request), Resume::Here);
}

void RequestChannel::finish(Receiver receiver, std::error_code error, DriverRequest request, Resume resume) {
  const asio::any_io_executor executor = receiver.executor;
  auto complete = [receiver = std::move(receiver), error, request = std::move(request)]() mutable {
    if (receiver.slot.is_connected()) {
      receiver.slot.clear();
    }
    receiver.complete(error, std::move(request));
  };
  if (resume == Resume::Here) {
    asio::dispatch(executor, std::move(complete));
  } else {
    asio::post(executor, std::move(complete));
  }
}

}  // namespace directory::ldap

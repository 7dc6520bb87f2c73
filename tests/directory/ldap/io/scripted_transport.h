// A transport that plays the server's side of a conversation from a script, in memory, on the
// manual clock: the driver's reads and writes take the script's steps in order, and the
// connection can be made to break at any one step, so that a test can break it at each in turn.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/transport.h"
#include "directory/ldap/protocol/messages.h"
#include "manual_clock.h"

namespace directory::ldap::test_support {

struct ScriptStep {
  // Arrive: bytes that the transport takes in without a whole one to return, as part of a TLS
  // record; they count as heard.
  enum class Kind { Write, Read, Arrive };
  Kind kind = Kind::Read;
  Bytes bytes;                 // what a read returns, as much as fits; none: the server closes
  ManualClock::duration at{};  // a read's bytes are there no sooner than this
};

inline ScriptStep written() { return {ScriptStep::Kind::Write, {}, {}}; }
inline ScriptStep sent(Bytes bytes, ManualClock::duration at = {}) {
  return {ScriptStep::Kind::Read, std::move(bytes), at};
}
inline ScriptStep arriving(ManualClock::duration at) { return {ScriptStep::Kind::Arrive, {}, at}; }

// What the transport saw, kept for the test after the driver has destroyed the transport.
struct ScriptRecord {
  std::vector<Bytes> writes;         // the bytes of every write the driver began
  std::size_t steps_taken = 0;
  bool broke = false;                // the break was reached
  std::size_t calls_after_end = 0;   // reads and writes begun after one had ended the stream
  bool destroyed = false;
};

// The failure of every read and write once the connection has broken.
inline LdapClientError broken_connection() {
  return LdapClientError::of(LdapClientError::Kind::Io, "Connection reset by peer (os error 104)");
}

class ScriptedTransport final : public Transport {
 public:
  // Breaks as the script reaches step `break_at` (from 1), before that step is taken; past the
  // script's end the server stays silent.
  ScriptedTransport(asio::any_io_executor executor, std::vector<ScriptStep> script,
                    std::shared_ptr<ScriptRecord> record, std::optional<std::size_t> break_at = std::nullopt)
      : script_(std::move(script)), record_(std::move(record)), break_at_(break_at),
        reader_(std::move(executor)), writer_(reader_.timer.get_executor()) {
    reach_next_step();
  }
  ~ScriptedTransport() override { record_->destroyed = true; }

  std::chrono::steady_clock::time_point last_received() const override { return last_received_; }

  asio::awaitable<std::expected<std::size_t, LdapClientError>> read_some(std::span<std::byte> buffer) override {
    begin();
    bool waited = false;
    for (;;) {
      if (broken_) {
        co_return end(broken_connection());
      }
      if (current(ScriptStep::Kind::Read) || current(ScriptStep::Kind::Arrive)) {
        ScriptStep& step = script_[next_];
        if (ManualClock::now() < ManualClock::time_point{} + step.at) {
          ManualTimer until(reader_.timer.get_executor(), ManualClock::time_point{} + step.at - ManualClock::now());
          auto [error] = co_await until.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
          if (error) {
            co_return end(cancelled());
          }
          waited = true;
          continue;
        }
        if (step.kind == ScriptStep::Kind::Arrive) {
          last_received_ = ManualClock::now();
          take_step(writer_);
          continue;
        }
        if (!waited) {
          // A socket read completes in a later turn of the executor even when bytes are there.
          co_await asio::post(reader_.timer.get_executor(), asio::use_awaitable);
        }
        const std::size_t size = std::min(buffer.size(), step.bytes.size());
        std::memcpy(buffer.data(), step.bytes.data(), size);
        if (size < step.bytes.size()) {
          step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(size));
          co_return size;
        }
        const bool closes = size == 0;
        take_step(writer_);
        if (closes) {
          ended_ = true;
        }
        co_return size;
      }
      if (!co_await reader_.wait()) {
        co_return end(cancelled());
      }
      waited = true;
    }
  }

  asio::awaitable<std::expected<void, LdapClientError>> write(std::span<const std::byte> bytes) override {
    begin();
    record_->writes.emplace_back(bytes.begin(), bytes.end());
    bool waited = false;
    for (;;) {
      if (broken_) {
        co_return end(broken_connection());
      }
      if (current(ScriptStep::Kind::Write)) {
        // The server's answer is read before the write is reported done, as a fast server's can be.
        take_step(reader_);
        if (!waited) {
          co_await asio::post(writer_.timer.get_executor(), asio::use_awaitable);
        }
        co_return std::expected<void, LdapClientError>{};
      }
      if (!co_await writer_.wait()) {
        co_return end(cancelled());
      }
      waited = true;
    }
  }

 private:
  // One direction's wait for the script to come its way; a wake and a cancellation both end it.
  struct Waiter {
    explicit Waiter(asio::any_io_executor executor) : timer(std::move(executor)) {}

    asio::awaitable<bool> wait() {
      woken = false;
      timer.expires_at(asio::steady_timer::time_point::max());
      co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      co_return woken;
    }
    void wake() {
      woken = true;
      timer.cancel();
    }

    asio::steady_timer timer;
    bool woken = false;
  };

  static LdapClientError cancelled() { return LdapClientError::of(LdapClientError::Kind::Io, "Operation canceled"); }

  void begin() {
    if (ended_) {
      ++record_->calls_after_end;
    }
  }

  std::unexpected<LdapClientError> end(LdapClientError failure) {
    ended_ = true;
    return std::unexpected(std::move(failure));
  }

  bool current(ScriptStep::Kind kind) const { return next_ < script_.size() && script_[next_].kind == kind; }

  void take_step(Waiter& other) {
    ++next_;
    record_->steps_taken = next_;
    reach_next_step();
    other.wake();
  }

  void reach_next_step() {
    if (break_at_ && next_ + 1 == *break_at_) {
      broken_ = true;
      record_->broke = true;
      reader_.wake();
      writer_.wake();
    }
  }

  std::vector<ScriptStep> script_;
  std::shared_ptr<ScriptRecord> record_;
  std::optional<std::size_t> break_at_;
  std::size_t next_ = 0;
  bool broken_ = false;
  bool ended_ = false;  // a read or write has reported the end of the stream
  ManualClock::time_point last_received_{};
  Waiter reader_;
  Waiter writer_;
};

}  // namespace directory::ldap::test_support

// The connection driver on the manual clock over a scripted transport, with the handle's side
// played by requesters on the same executor: everything runs on the test's thread, in an order
// that only the code decides, and time moves only from one due wait to the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "directory/ldap/io/driver.h"
#include "directory/ldap/io/request_channel.h"
#include "manual_clock.h"
#include "scripted_transport.h"

namespace directory::ldap::test_support {

// A request as a requester makes it.
struct Asking {
  std::int32_t message_id;
  RequestKind kind;
};

inline Bytes encoded(const Asking& asking) {
  if (asking.kind == RequestKind::Search) {
    return *encode_search_request(asking.message_id,
                                  SearchRequest{"ou=people,dc=example,dc=org", SearchScope::SingleLevel,
                                                "(objectClass=person)", {"uid"}});
  }
  return encode_bind_request(asking.message_id, BindRequest{"", SaslCredentials{"EXTERNAL", std::string{}}});
}

// What the requester heard, and when.
struct Answer {
  std::string text;  // "bound", "found {n}", or the failure's text
  ManualClock::duration at{};
  bool handed_over = false;  // the channel took the request
};

class ScriptedDriver {
 public:
  ScriptedDriver(std::vector<ScriptStep> script, std::optional<std::size_t> break_at,
                 std::chrono::milliseconds reply_limit = std::chrono::hours(1))
      : requests_(std::make_shared<RequestChannel>(context_->get_executor())) {
    ManualClock::reset();
    start_driver<ManualTimer>(
        context_->get_executor(), requests_,
        std::make_unique<ScriptedTransport>(context_->get_executor(), std::move(script), record_, break_at),
        reply_limit, std::size_t{1} << 20);
  }
  // Before the executor goes: the waits on the clock hold handlers that belong to it. A driver
  // that never ended waits in several places at once, which cannot be taken apart in a safe
  // order; its test has failed, and it is left as it is.
  ~ScriptedDriver() {
    if (!ended()) {
      ManualClock::abandon();
      (void)context_.release();
      return;
    }
    ManualClock::reset();
  }
  ScriptedDriver(const ScriptedDriver&) = delete;
  ScriptedDriver& operator=(const ScriptedDriver&) = delete;

  // A requester that makes these requests one after another, each once the one before has its
  // answer, as the programs do; the first goes out `after` from now.
  void ask(std::vector<Asking> requests, ManualClock::duration after = ManualClock::duration::zero()) {
    answers_.emplace_back(requests.size());
    asio::co_spawn(*context_, requester(std::move(requests), answers_.size() - 1, after), asio::detached);
  }

  // Runs what is ready, moving the clock to each due wait in turn, until nothing is left to do
  // but to wait for ever. A driver that never comes to rest fails the test.
  void run() {
    constexpr std::size_t most = 100'000;
    for (int moves = 0; moves < 10'000; ++moves) {
      if (run_handlers(most) == most) {
        break;
      }
      if (!ManualClock::advance_to_next_wait()) {
        return;
      }
    }
    ADD_FAILURE() << "the driver never comes to rest";
  }

  // Runs at most `most` handlers that are ready, without moving the clock; says how many ran.
  std::size_t run_handlers(std::size_t most) {
    context_->restart();
    std::size_t ran = 0;
    while (ran < most && context_->poll_one() > 0) {
      ++ran;
    }
    return ran;
  }

  // The handle lets go of the driver.
  void let_go() {
    requests_->close();
    run();
  }

  // Everything has ended: the driver, its transport and every requester, and nothing waits on
  // the clock.
  bool ended() const { return context_->stopped() && record_->destroyed && ManualClock::waiting() == 0; }

  // Per requester, per request; an empty text: no answer yet.
  const std::vector<std::vector<Answer>>& answers() const { return answers_; }
  const ScriptRecord& record() const { return *record_; }

 private:
  asio::awaitable<void> requester(std::vector<Asking> requests, std::size_t index, ManualClock::duration after) {
    using asio::experimental::as_tuple;
    if (after > ManualClock::duration::zero()) {
      ManualTimer until(context_->get_executor(), after);
      co_await until.async_wait(as_tuple(asio::use_awaitable));
    }
    for (std::size_t number = 0; number < requests.size(); ++number) {
      auto reply = std::make_shared<ReplyChannel>(context_->get_executor(), 1);
      DriverRequest request{requests[number].message_id, requests[number].kind, encoded(requests[number]),
                            ReplySlot(reply, requests_)};
      if (!requests_->send(std::move(request))) {
        answers_[index][number] = {"op send error: channel closed", ManualClock::now().time_since_epoch(), false};
        continue;
      }
      auto [error, outcome] = co_await reply->async_receive(as_tuple(asio::use_awaitable));
      answers_[index][number] = {text_of(outcome), ManualClock::now().time_since_epoch(), true};
    }
  }

  static std::string text_of(const ReplyOutcome& outcome) {
    if (!outcome) {
      return display_text(outcome.error());
    }
    if (const auto* found = std::get_if<SearchOutcome>(&*outcome)) {
      return "found " + std::to_string(found->entries.size());
    }
    return "bound";
  }

  std::unique_ptr<asio::io_context> context_ = std::make_unique<asio::io_context>();
  std::shared_ptr<ScriptRecord> record_ = std::make_shared<ScriptRecord>();
  std::shared_ptr<RequestChannel> requests_;
  std::vector<std::vector<Answer>> answers_;
};

}  // namespace directory::ldap::test_support

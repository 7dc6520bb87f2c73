// Running an operation against an alarm: whichever ends first wins, and the other is called off.
// The alarm's type is a parameter so that the race can be run against a clock of one's own.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace directory::ldap {

// The outcome of `work`, or nothing once `limit` has passed first. The loser is cancelled and
// waited for, so nothing of either is left running when this returns; what `work` throws is
// thrown here. `Alarm` is built from the executor and the limit and has `async_wait`, as
// `asio::steady_timer` does.
template <class Alarm = asio::steady_timer, class T>
asio::awaitable<std::optional<T>> within_limit(asio::awaitable<T> work, std::chrono::milliseconds limit) {
  const auto executor = co_await asio::this_coro::executor;
  Alarm alarm(executor, limit);
  auto [order, work_exception, outcome, alarm_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(work), asio::experimental::deferred),
          alarm.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1) {
    // Whatever the cancelled work ended with, thrown or returned, is of no interest now.
    co_return std::nullopt;
  }
  if (work_exception) {
    std::rethrow_exception(work_exception);
  }
  co_return std::optional<T>(std::move(outcome));
}

}  // namespace directory::ldap

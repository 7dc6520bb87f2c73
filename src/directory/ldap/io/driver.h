// The connection driver: the one owner of the transport. It takes requests from the handle over
// a channel, writes them, cuts whole messages out of what it reads and decodes them; the reply
// router says whom each one is for. When the transport fails, everyone still waiting hears of it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/request_channel.h"
#include "directory/ldap/io/silence_watch.h"
#include "directory/ldap/io/transport.h"
#include "directory/ldap/protocol/client_error.h"
#include "directory/ldap/protocol/message_reader.h"
#include "directory/ldap/protocol/reply_router.h"

namespace directory::ldap {

// The driver's steps that do not depend on its clock.
namespace driving {

// The loops turn off throwing on cancellation to end with values, and so have to look for it
// themselves: a cancellation that comes while a loop is between two operations only marks its
// state and reaches none of its later operations, which would then wait for ever.
asio::awaitable<bool> cancellation_requested();

// Decodes every whole message the reader holds and hands it to the router.
std::expected<void, LdapClientError> dispatch_messages(MessageReader& reader, ReplyRouter<ReplySlot>& router);

// The WARN record, then every request still waiting for its reply refused with `cause`.
void report_failure(std::shared_ptr<const LdapClientError> cause, ReplyRouter<ReplySlot>& router);

// After a failure the handle still holds the channel; what it had sent just as reading ended
// (`too_late`) and whatever it sends until it lets go is refused, with the failure.
asio::awaitable<void> refuse_requests(RequestChannel& requests, std::vector<ReplySlot> too_late,
                                      std::shared_ptr<const LdapClientError> cause);

// The failure that an exception thrown on the driver's thread stands for.
LdapClientError thrown(std::exception_ptr exception);

}  // namespace driving

// The driver's state and loops; `Alarm` wakes its silence watch. It is set, cancelled and waited
// on as `asio::steady_timer` is, and its clock's time points are the steady clock's.
template <class Alarm>
class Driver {
  using Clock = typename Alarm::clock_type;

 public:
  Driver(const asio::any_io_executor& executor, std::shared_ptr<RequestChannel> requests,
         std::unique_ptr<Transport> transport, std::chrono::milliseconds reply_limit, std::size_t message_limit)
      : requests_(std::move(requests)), transport_(std::move(transport)), reader_(message_limit),
        reply_limit_(reply_limit), alarm_(executor) {}

  asio::awaitable<void> run() {
    std::optional<LdapClientError> failure;
    try {
      failure = co_await serve();
    } catch (...) {
      // Thrown on the driver's thread (memory for a message, an entry sink): the connection can
      // no more go on than after a transport failure, and ends the same way.
      failure = driving::thrown(std::current_exception());
    }
    transport_.reset();
    if (!failure) {
      co_return;  // the handle was released: nobody is waiting
    }
    const auto cause = std::make_shared<const LdapClientError>(std::move(*failure));
    driving::report_failure(cause, router_);
    co_await driving::refuse_requests(*requests_, std::move(too_late_), cause);
  }

 private:
  using Failure = std::optional<LdapClientError>;

  // Reads, writes and watches for silence at the same time until one of them ends; the others
  // are cancelled. Nothing comes back when the handle was released.
  asio::awaitable<Failure> serve() {
    auto executor = co_await asio::this_coro::executor;
    auto [order, read_exception, read_end, request_exception, request_end, watch_exception, watch_end] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, read_loop(), asio::experimental::deferred),
            asio::co_spawn(executor, request_loop(), asio::experimental::deferred),
            asio::co_spawn(executor, silence_watch(), asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const std::exception_ptr exceptions[] = {read_exception, request_exception, watch_exception};
    if (exceptions[order[0]]) {
      std::rethrow_exception(exceptions[order[0]]);
    }
    Failure ends[] = {std::move(read_end), std::move(request_end), std::move(watch_end)};
    co_return std::move(ends[order[0]]);
  }

  // Ends only with the failure that stopped reading.
  asio::awaitable<LdapClientError> read_loop() {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
      // Only the end of the request loop cancels reading, and then its outcome is the one kept.
      if (co_await driving::cancellation_requested()) {
        co_return LdapClientError::of(LdapClientError::Kind::Io, "reading cancelled");
      }
      auto read = co_await transport_->read_some(reader_.read_space());
      if (!read) {
        co_return std::move(read.error());
      }
      if (*read == 0) {
        co_return LdapClientError::of(LdapClientError::Kind::Io, "connection closed by the server");
      }
      heard_at_ = Clock::now();
      reader_.received(*read);
      if (auto dispatched = driving::dispatch_messages(reader_, router_); !dispatched) {
        co_return std::move(dispatched.error());
      }
    }
  }

  // Ends with the failure of a write, or with nothing when the handle closes the channel (or
  // reading has ended and cancels it).
  asio::awaitable<Failure> request_loop() {
    using asio::experimental::as_tuple;
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
      if (co_await driving::cancellation_requested()) {
        co_return std::nullopt;
      }
      auto [error, request] = co_await requests_->async_receive(as_tuple(asio::use_awaitable));
      if (error) {
        co_return std::nullopt;
      }
      // Taken just as reading ended: it never reaches the server, so it is refused like any
      // request that comes after the end.
      if (co_await driving::cancellation_requested()) {
        too_late_.push_back(std::move(request.reply));
        co_return std::nullopt;
      }
      if (!router_.waiting()) {
        // The silence counts from here, and the watch has to learn that there is a wait.
        heard_at_ = Clock::now();
        alarm_.cancel();
      }
      router_.expect(request.message_id, request.kind, std::move(request.reply), std::move(request.entry_sink));
      if (auto written = co_await transport_->write(request.message); !written) {
        co_return std::move(written.error());
      }
    }
  }

  // Ends only with the failure of a request that has waited `reply_limit_` without a byte from
  // the server. Reads merely note the time, so a search that keeps sending costs no timer call
  // per read; an alarm that goes off before the silence is long enough is set again.
  asio::awaitable<LdapClientError> silence_watch() {
    using asio::experimental::as_tuple;
    co_await asio::this_coro::throw_if_cancelled(false);
    std::optional<WatchClock::time_point> alarm = next_alarm();
    while (alarm && !co_await driving::cancellation_requested()) {
      alarm_.expires_at(*alarm);
      co_await alarm_.async_wait(as_tuple(asio::use_awaitable));  // gone off or cancelled: look again
      alarm = next_alarm();
    }
    // When cancelled, the outcome is dropped unseen.
    co_return LdapClientError::no_data_for(reply_limit_);
  }

  // When the silence watch has to look again (see next_look). Bytes still short of a whole TLS
  // record break the silence too.
  std::optional<WatchClock::time_point> next_alarm() const {
    const Silence silence{router_.waiting(), std::max(heard_at_, transport_->last_received())};
    return next_look(silence, Clock::now(), reply_limit_);
  }

  std::shared_ptr<RequestChannel> requests_;
  std::unique_ptr<Transport> transport_;
  MessageReader reader_;
  ReplyRouter<ReplySlot> router_;
  std::vector<ReplySlot> too_late_;  // taken from the channel after reading had ended
  std::chrono::milliseconds reply_limit_;
  Alarm alarm_;                         // wakes the silence watch
  WatchClock::time_point heard_at_{};  // the last byte from the server, or the start of the wait
};

namespace driving {

template <class Alarm>
asio::awaitable<void> drive(std::shared_ptr<RequestChannel> requests, std::unique_ptr<Transport> transport,
                            std::chrono::milliseconds reply_limit, std::size_t message_limit) {
  // Apart from the declaration: g++ 12 mishandles an object built around a co_await.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  Driver<Alarm> driver(executor, std::move(requests), std::move(transport), reply_limit, message_limit);
  co_await driver.run();
}

}  // namespace driving

// Runs the driver on `executor` until the handle closes `requests`. The executor runs one handler
// at a time, so the driver's reading and writing never overlap in one direction and its state
// needs no lock; a strand on top would only add a hand-over to every step. A transport failure
// ends the driver's I/O with one WARN record; the requests waiting for replies are refused with
// the Receive (or EndOfStream) kind and every request it receives from then on with the Send
// kind, each carrying that failure. Closing `requests` ends the driver quietly and closes the
// transport.
// While a request waits for its reply, `reply_limit` without a byte from the server is such a
// failure too: "no data from the server for {limit in seconds} s". So is a message from the
// server of more than `message_limit` bytes, as soon as its header shows the size, and an
// exception thrown while the driver serves, such as one from an entry sink.
template <class Alarm = asio::steady_timer>
void start_driver(asio::any_io_executor executor, std::shared_ptr<RequestChannel> requests,
                  std::unique_ptr<Transport> transport, std::chrono::milliseconds reply_limit,
                  std::size_t message_limit) {
  // What escapes the driver's own ending (its building, its warning) goes on to the worker's
  // run, which stops the process: dropped, it would leave the requests waiting for ever.
  asio::co_spawn(executor,
                 driving::drive<Alarm>(std::move(requests), std::move(transport), reply_limit, message_limit),
                 [](const std::exception_ptr& escaped) {
                   if (escaped) {
                     std::rethrow_exception(escaped);
                   }
                 });
}

}  // namespace directory::ldap

#include "directory/ldap/io/driver.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <asio/cancellation_state.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/silence_watch.h"
#include "directory/ldap/protocol/message_reader.h"
#include "directory/ldap/protocol/reply_router.h"
#include "directory/log/log.h"
#include "directory/log/targets.h"
#include "directory/support/exception_text.h"

namespace directory::ldap {

namespace {

using asio::experimental::as_tuple;
using Clock = asio::steady_timer::clock_type;

// The loops turn off throwing on cancellation to end with values, and so have to look for it
// themselves: a cancellation that comes while a loop is between two operations only marks its
// state and reaches none of its later operations, which would then wait for ever.
asio::awaitable<bool> cancellation_requested() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

class Driver {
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
      failure = LdapClientError::of(LdapClientError::Kind::Exception, exception_text(std::current_exception()));
    }
    transport_.reset();
    if (!failure) {
      co_return;  // the handle was released: nobody is waiting
    }
    // Before anyone is woken, so the record precedes whatever the requesters write.
    log::record(log::Level::Warn, log::connection_target, "LDAP connection error: {}", display_text(*failure));
    const auto cause = std::make_shared<const LdapClientError>(std::move(*failure));
    router_.connection_lost(cause);
    co_await refuse_requests(cause);
  }

 private:
  // Reads, writes and watches for silence at the same time until one of them ends; the others
  // are cancelled. Nothing comes back when the handle was released.
  asio::awaitable<std::optional<LdapClientError>> serve() {
    auto executor = co_await asio::this_coro::executor;
    auto [order, read_exception, read_end, request_exception, request_end, watch_exception, watch_end] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, read_loop(), asio::experimental::deferred),
            asio::co_spawn(executor, request_loop(), asio::experimental::deferred),
            asio::co_spawn(executor, silence_watch(), asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
      if (read_exception) {
        std::rethrow_exception(read_exception);
      }
      co_return std::move(read_end);
    }
    if (order[0] == 1) {
      if (request_exception) {
        std::rethrow_exception(request_exception);
      }
      co_return std::move(request_end);
    }
    if (watch_exception) {
      std::rethrow_exception(watch_exception);
    }
    co_return std::move(watch_end);
  }

  // Ends only with the failure that stopped reading.
  asio::awaitable<LdapClientError> read_loop() {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
      // Only the end of the request loop cancels reading, and then its outcome is the one kept.
      if (co_await cancellation_requested()) {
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
      if (auto dispatched = dispatch_messages(); !dispatched) {
        co_return std::move(dispatched.error());
      }
    }
  }

  // Decodes every whole message the reader holds and hands it to the router.
  std::expected<void, LdapClientError> dispatch_messages() {
    for (;;) {
      auto bytes = reader_.next_message();
      if (!bytes) {
        return std::unexpected(std::move(bytes.error()));
      }
      if (!*bytes) {
        return {};
      }
      auto message = decode_response(**bytes);
      if (!message) {
        return std::unexpected(
            LdapClientError::invalid_data(LdapClientError::Violation::Undecodable, display_text(message.error())));
      }
      if (auto routed = router_.deliver(std::move(*message)); !routed) {
        return std::unexpected(std::move(routed.error()));
      }
    }
  }

  // Ends with the failure of a write, or with nothing when the handle closes the channel (or
  // reading has ended and cancels it).
  asio::awaitable<std::optional<LdapClientError>> request_loop() {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
      if (co_await cancellation_requested()) {
        co_return std::nullopt;
      }
      auto [error, request] = co_await requests_->async_receive(as_tuple(asio::use_awaitable));
      if (error) {
        co_return std::nullopt;
      }
      // Taken just as reading ended: it never reaches the server, so it is refused like any
      // request that comes after the end.
      if (co_await cancellation_requested()) {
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
    co_await asio::this_coro::throw_if_cancelled(false);
    std::optional<Clock::time_point> alarm = next_alarm();
    while (alarm && !co_await cancellation_requested()) {
      alarm_.expires_at(*alarm);
      co_await alarm_.async_wait(as_tuple(asio::use_awaitable));  // gone off or cancelled: look again
      alarm = next_alarm();
    }
    // When cancelled, the outcome is dropped unseen.
    co_return LdapClientError::no_data_for(reply_limit_);
  }

  // When the silence watch has to look again (see next_look). Bytes still short of a whole TLS
  // record break the silence too.
  std::optional<Clock::time_point> next_alarm() const {
    const Silence silence{router_.waiting(), std::max(heard_at_, transport_->last_received())};
    return next_look(silence, Clock::now(), reply_limit_);
  }

  // After a failure the handle still holds the channel; whatever it sends is refused, with the
  // failure, until it lets go.
  asio::awaitable<void> refuse_requests(std::shared_ptr<const LdapClientError> cause) {
    for (ReplySlot& reply : too_late_) {
      reply.answer(std::unexpected(LdapClientError::refused(LdapClientError::Kind::Send, cause)));
    }
    too_late_.clear();
    for (;;) {
      auto [error, request] = co_await requests_->async_receive(as_tuple(asio::use_awaitable));
      if (error) {
        co_return;
      }
      request.reply.answer(std::unexpected(LdapClientError::refused(LdapClientError::Kind::Send, cause)));
    }
  }

  std::shared_ptr<RequestChannel> requests_;
  std::unique_ptr<Transport> transport_;
  MessageReader reader_;
  ReplyRouter<ReplySlot> router_;
  std::vector<ReplySlot> too_late_;  // taken from the channel after reading had ended
  std::chrono::milliseconds reply_limit_;
  asio::steady_timer alarm_;      // wakes the silence watch
  Clock::time_point heard_at_{};  // the last byte from the server, or the start of the wait
};

asio::awaitable<void> drive(std::shared_ptr<RequestChannel> requests, std::unique_ptr<Transport> transport,
                            std::chrono::milliseconds reply_limit, std::size_t message_limit) {
  // Apart from the declaration: g++ 12 mishandles an object built around a co_await.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  Driver driver(executor, std::move(requests), std::move(transport), reply_limit, message_limit);
  co_await driver.run();
}

}  // namespace

void start_driver(asio::any_io_executor executor, std::shared_ptr<RequestChannel> requests,
                  std::unique_ptr<Transport> transport, std::chrono::milliseconds reply_limit,
                  std::size_t message_limit) {
  // What escapes the driver's own ending (its building, its warning) goes on to the worker's
  // run, which stops the process: dropped, it would leave the requests waiting for ever.
  asio::co_spawn(executor, drive(std::move(requests), std::move(transport), reply_limit, message_limit),
                 [](const std::exception_ptr& escaped) {
                   if (escaped) {
                     std::rethrow_exception(escaped);
                   }
                 });
}

}  // namespace directory::ldap

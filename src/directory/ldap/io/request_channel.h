// How requests travel from the handle to the connection driver.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/prefer.hpp>

#include "directory/ldap/io/reply_slot.h"
#include "directory/ldap/protocol/messages.h"
#include "directory/ldap/protocol/reply.h"

namespace directory::ldap {

struct DriverRequest {
  std::int32_t message_id = 0;
  RequestKind kind = RequestKind::Bind;
  Bytes message;  // the whole encoded LDAPMessage, carrying message_id
  ReplySlot reply;
  EntrySink entry_sink{};  // a search's entries go here rather than into its outcome
};

// Requests go in from any thread and come out on the driver's executor in the order they went in.
//
// A caller that has its reply usually sends its next request a few tens of microseconds later.
// Handing a request to a driver whose thread sleeps costs a wake-up of that thread, paid once by
// the sender and once more in the time the woken thread takes to run. So once the driver has
// answered every request it took, it keeps looking for the next one for a short while before it
// goes back to sleep, as long as the caller has lately come back that quickly; a request sent
// meanwhile is taken without waking anyone.
class RequestChannel final : public HandOverListener, public std::enable_shared_from_this<RequestChannel> {
 public:
  explicit RequestChannel(asio::any_io_executor driver_executor);
  RequestChannel(const RequestChannel&) = delete;
  RequestChannel& operator=(const RequestChannel&) = delete;

  // Any thread. False once the channel is closed: the request is dropped, and its slot answers.
  bool send(DriverRequest request);

  // Any thread. A waiting receive ends with channel_closed, and so does every later one; the
  // requests not yet taken are dropped.
  void close();

  // The driver's executor only, one at a time: the next request; channel_closed once closed,
  // operation_aborted when cancelled through the handler's cancellation slot.
  template <class CompletionToken>
  auto async_receive(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(std::error_code, DriverRequest)>(
        [this](auto handler) {
          Receiver receiver;
          // Tracked like the work of any operation under way, so the executor's context does not run out of work.
          receiver.executor = asio::prefer(asio::get_associated_executor(handler, driver_executor_),
                                           asio::execution::outstanding_work.tracked);
          receiver.slot = asio::get_associated_cancellation_slot(handler);
          if (receiver.slot.is_connected()) {
            receiver.slot.assign([this](asio::cancellation_type) { cancel_receive(); });
          }
          receiver.complete = [handler = std::move(handler)](std::error_code error, DriverRequest request) mutable {
            std::move(handler)(error, std::move(request));
          };
          start_receive(std::move(receiver));
        },
        token);
  }

  // Any thread: the reply to a request taken from this channel has been handed over.
  void reply_handed_over() override;

 private:
  struct Receiver {
    asio::any_io_executor executor;
    asio::cancellation_slot slot;
    std::move_only_function<void(std::error_code, DriverRequest)> complete;
  };
  enum class Resume { Here, Later };

  void start_receive(Receiver receiver);
  void cancel_receive();
  // Looks for a request on the driver's thread until one comes or the time is up.
  void look_ahead();
  // Runs the receiver on its executor: inline when already there and `Here`, else posted.
  void finish(Receiver receiver, std::error_code error, DriverRequest request, Resume resume);

  asio::any_io_executor driver_executor_;
  std::mutex mutex_;
  std::deque<DriverRequest> waiting_;   // guarded by mutex_
  std::optional<Receiver> receiver_;    // guarded by mutex_
  std::size_t unanswered_ = 0;          // taken and not answered yet; guarded by mutex_
  bool looking_ = false;                // guarded by mutex_
  bool closed_ = false;                 // guarded by mutex_
  // Since the driver has answered all it took, until the next request; guarded by mutex_.
  std::optional<std::chrono::steady_clock::time_point> idle_since_;
  double quick_returns_ = 1.0;  // the share of recent requests that came within the look-ahead; guarded by mutex_
  std::atomic<bool> sent_while_looking_{false};
};

}  // namespace directory::ldap

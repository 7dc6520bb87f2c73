/*
 * Opens a transport for a URL, starts a driver on it and from then on talks to that driver through
 * a shared request channel. A request takes the next message id, is encoded with it and travels
 * with a fresh reply channel, on which the calling coroutine waits. Failures come back as error
 * values whose kind tells how far the request got. Closing the request channel, when the handle is
 * destroyed or assigned over, is what ends the driver.
 */
#include "directory/ldap/io/connection.h"

#include <limits>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/driver.h"
#include "directory/ldap/io/connect_transport.h"
#include "directory/ldap/url/url.h"

namespace directory::ldap {

namespace {

// std::get throws when the outcome holds another alternative, so the RequestKind given to
// `exchange` must fit the Response named here.
template <class Response>
std::expected<Response, LdapClientError> take(ReplyOutcome outcome) {
  if (!outcome) {
    return std::unexpected(std::move(outcome.error()));
  }
  // The driver answers each request only with the reply of its kind.
  return std::get<Response>(std::move(*outcome));
}

}  // namespace

struct Connection::State {
  explicit State(std::shared_ptr<RequestChannel> channel) : requests(std::move(channel)) {}

  std::int32_t next_message_id() {
    // After 2147483647 comes 1, not 0, which LDAP keeps for unsolicited notifications. The test
    // precedes the addition because signed overflow is undefined. The counter is a plain integer,
    // so requests on one handle must not be started from several threads at once.
    last_message_id = last_message_id == std::numeric_limits<std::int32_t>::max() ? 1 : last_message_id + 1;
    return last_message_id;
  }

  // Hands the request to the driver and waits for its reply, which resumes this coroutine on
  // the executor it runs on.
  asio::awaitable<ReplyOutcome> exchange(RequestKind kind, std::int32_t message_id, Bytes message,
                                         EntrySink sink = {}) {
    using asio::experimental::as_tuple;
    // Room for one reply, so the answer can be stored even before the receive below has begun.
    auto reply = std::make_shared<ReplyChannel>(co_await asio::this_coro::executor, 1);
    // Built apart from the co_await: g++ 12 destroys an aggregate temporary of a co_await
    // expression twice.
    DriverRequest request{message_id, kind, std::move(message), ReplySlot(reply, requests), std::move(sink)};
    if (!requests->send(std::move(request))) {
      co_return std::unexpected(LdapClientError::of(LdapClientError::Kind::Send));
    }
    // as_tuple hands over the channel's error as a value instead of throwing. That error means no
    // answer came; a failure the driver did report sits inside `outcome` and is passed on as it
    // is.
    auto [receive_error, outcome] = co_await reply->async_receive(as_tuple(asio::use_awaitable));
    if (receive_error) {
      co_return std::unexpected(LdapClientError::of(LdapClientError::Kind::Receive));
    }
    co_return std::move(outcome);
  }

  // A request answered by one reply, of type Response.
  template <class Response, class Request>
  asio::awaitable<std::expected<Response, LdapClientError>> ask(RequestKind kind, const Request& request,
                                                                Bytes (*encode)(std::int32_t, const Request&)) {
    // Taken once and used twice: inside the encoded bytes, and beside them for the driver, which
    // registers it with its router before writing.
    const std::int32_t message_id = next_message_id();
    co_return take<Response>(co_await exchange(kind, message_id, encode(message_id, request)));
  }

  std::shared_ptr<RequestChannel> requests;
  std::int32_t last_message_id = 0;
};

namespace {

LdapClientError released() { return LdapClientError::of(LdapClientError::Kind::Send); }

}  // namespace

asio::awaitable<std::expected<Connection, LdapClientError>> Connection::open(std::string_view url,
                                                                             std::shared_ptr<asio::ssl::context> tls,
                                                                             asio::any_io_executor driver_executor,
                                                                             ConnectionLimits limits) {
  // The body starts only when the coroutine is awaited, so the text behind `url` must live at
  // least until then.
  auto endpoint = endpoint_of(url);
  if (!endpoint) {
    co_return std::unexpected(std::move(endpoint.error()));
  }
  auto transport = co_await connect_transport(*endpoint, std::move(tls), driver_executor, limits.connect);
  if (!transport) {
    co_return std::unexpected(std::move(transport.error()));
  }
  // Held by both the handle and the driver, so neither depends on the other's lifetime.
  auto requests = std::make_shared<RequestChannel>(driver_executor);
  start_driver(std::move(driver_executor), requests, std::move(*transport), limits.reply, limits.message_size);
  co_return Connection(std::make_shared<State>(std::move(requests)));
}

asio::awaitable<std::expected<BindResponse, LdapClientError>> Connection::bind(BindRequest request) {
  if (!state_) {
    co_return std::unexpected(released());
  }
  co_return co_await state_->ask<BindResponse>(RequestKind::Bind, request, encode_bind_request);
}

asio::awaitable<std::expected<ExtendedResponse, LdapClientError>> Connection::extended(ExtendedRequest request) {
  if (!state_) {
    co_return std::unexpected(released());
  }
  co_return co_await state_->ask<ExtendedResponse>(RequestKind::Extended, request, encode_extended_request);
}

asio::awaitable<std::expected<SearchOutcome, LdapClientError>> Connection::search(SearchRequest request) {
  co_return co_await search(std::move(request), EntrySink{});
}

asio::awaitable<std::expected<SearchOutcome, LdapClientError>> Connection::search(SearchRequest request,
                                                                                  EntrySink sink) {
  if (!state_) {
    co_return std::unexpected(released());
  }
  // The id is used up even if encoding then fails: when a bad filter takes 3, the next request
  // gets 4 and 3 is never sent.
  const std::int32_t message_id = state_->next_message_id();
  auto message = encode_search_request(message_id, request);
  if (!message) {
    co_return std::unexpected(LdapClientError::of(LdapClientError::Kind::Filter));
  }
  co_return take<SearchOutcome>(
      co_await state_->exchange(RequestKind::Search, message_id, std::move(*message), std::move(sink)));
}

Connection::Connection(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The source is left with a null state_, so its destructor closes nothing and its requests fail
// with Send.
Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The local takes the old state and closes its channel at the end of this block. Overwriting
    // state_ alone would leave the channel open, since the driver holds it too, and the replaced
    // connection would live on.
    Connection released_connection(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() {
  if (state_) {
    // The driver sees the channel close, stops reading and closes the transport.
    state_->requests->close();
  }
}

}  // namespace directory::ldap

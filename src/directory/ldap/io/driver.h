// The connection driver: the one owner of the transport. It takes requests from the handle over
// a channel, writes them, cuts whole messages out of what it reads and decodes them; the reply
// router says whom each one is for. When the transport fails, everyone still waiting hears of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include <asio/any_io_executor.hpp>

#include "directory/ldap/io/request_channel.h"
#include "directory/ldap/io/transport.h"
#include "directory/ldap/protocol/messages.h"
#include "directory/ldap/protocol/reply.h"

namespace directory::ldap {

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
void start_driver(asio::any_io_executor executor, std::shared_ptr<RequestChannel> requests,
                  std::unique_ptr<Transport> transport, std::chrono::milliseconds reply_limit,
                  std::size_t message_limit);

}  // namespace directory::ldap

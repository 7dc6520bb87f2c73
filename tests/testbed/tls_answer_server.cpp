#include "testbed/tls_answer_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <stdexcept>
#include <system_error>

#include <openssl/bio.h>

#include "directory/ldap/protocol/messages.h"
#include "testbed/loopback_socket.h"

namespace testbed {

namespace {

constexpr int handshake_message = 22;
constexpr unsigned char client_hello = 1;

}  // namespace

TlsAnswerServer::TlsAnswerServer(const Credential& credential, int max_version, std::vector<TlsAnswerStep> steps,
                                 std::chrono::seconds time_limit)
    : steps_(std::move(steps)), deadline_(std::chrono::steady_clock::now() + time_limit) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr || SSL_CTX_use_certificate_chain_file(context_, credential.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, credential.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_set_max_proto_version(context_, max_version) != 1) {
    SSL_CTX_free(context_);
    throw std::runtime_error("TLS answer server cannot load its credential");
  }
  SSL_CTX_set_options(context_, SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
  LoopbackListener listener{};
  try {
    listener = listen_on_loopback("TLS answer server");
  } catch (...) {
    SSL_CTX_free(context_);
    throw;
  }
  port_ = listener.port;
  thread_ = std::thread([this, descriptor = listener.descriptor] { serve(descriptor); });
}

TlsAnswerServer::~TlsAnswerServer() {
  stopping_ = true;
  thread_.join();
  SSL_CTX_free(context_);
}

std::string TlsAnswerServer::url() const { return "ldaps://127.0.0.1:" + std::to_string(port_); }

void TlsAnswerServer::serve(int listener) {
  const int connection = readable(listener) ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK) : -1;
  ::close(listener);
  if (connection < 0) {
    return;
  }
  // OpenSSL reads the socket itself and writes into memory, which `send` passes on, whole or in
  // pieces.
  SSL* session = SSL_new(context_);
  BIO* socket_bio = BIO_new_socket(connection, BIO_NOCLOSE);
  SSL_set_bio(session, socket_bio, BIO_new(BIO_s_mem()));
  SSL_set_msg_callback(session, observe);
  SSL_set_msg_callback_arg(session, this);
  converse(connection, session);
  SSL_free(session);
  ::close(connection);
}

void TlsAnswerServer::converse(int connection, SSL* session) {
  if (!drive(connection, session, SSL_accept)) {
    return;
  }
  established_ = true;
  if (!read_request(connection, session)) {
    return;
  }
  std::size_t expected_answers = 0;
  for (const TlsAnswerStep& step : steps_) {
    for (const Bytes& message : step.messages) {
      SSL_write(session, message.data(), static_cast<int>(message.size()));
    }
    if (!send(connection, session, step.held_back)) {
      return;
    }
    if (step.held_back > 0 && step.trickle.count() == 0) {
      if (step.cut == TlsAnswerStep::Cut::Reset) {
        const linger abort{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return;  // the close that follows sends the reset
      }
      if (step.cut == TlsAnswerStep::Cut::Close) {
        ::shutdown(connection, SHUT_WR);
      }
      break;  // the record stays incomplete: nothing after it could be read
    }
    while (BIO_ctrl_pending(SSL_get_wbio(session)) > 0) {
      std::this_thread::sleep_for(step.trickle);
      if (stopping_ || !send(connection, session, BIO_ctrl_pending(SSL_get_wbio(session)) - 1)) {
        return;
      }
    }
    if (step.then == TlsAnswerStep::Then::Nothing) {
      continue;
    }
    if (step.then == TlsAnswerStep::Then::Renegotiate) {
      SSL_renegotiate(session);
    } else {
      SSL_key_update(session, SSL_KEY_UPDATE_REQUESTED);
    }
    if (!drive(connection, session, SSL_do_handshake) || !await_answer(connection, session, ++expected_answers)) {
      return;
    }
  }
  // Until the client closes; what it sends is of no interest.
  char ignored[4096];
  while (readable(connection) && ::recv(connection, ignored, sizeof ignored, 0) > 0) {
  }
}

// Runs `operation` until it completes, sending what it writes and waiting for the client as it
// needs; false on a failure, the end of the stream or the time limit.
bool TlsAnswerServer::drive(int connection, SSL* session, int (*operation)(SSL*)) {
  for (;;) {
    const int result = operation(session);
    if (!send(connection, session, 0)) {
      return false;
    }
    if (result == 1) {
      return true;
    }
    if (SSL_get_error(session, result) != SSL_ERROR_WANT_READ || !readable(connection)) {
      return false;
    }
  }
}

// Reads until the client has taken up `expected` renegotiations and key updates in all, and a
// renegotiation it took up is complete.
bool TlsAnswerServer::await_answer(int connection, SSL* session, std::size_t expected) {
  char ignored[512];
  for (;;) {
    const int result = SSL_read(session, ignored, sizeof ignored);
    // A KeyUpdate that asks for one back leaves OpenSSL one to send with the next write.
    if (SSL_get_key_update_type(session) != SSL_KEY_UPDATE_NONE) {
      asked_for_a_key_update_ = true;
    }
    if (!send(connection, session, 0)) {
      return false;
    }
    if (answered() >= expected && !SSL_in_init(session)) {
      return true;
    }
    if (result <= 0 && (SSL_get_error(session, result) != SSL_ERROR_WANT_READ || !readable(connection))) {
      return false;
    }
  }
}

// Reads until one whole LDAP message has arrived.
bool TlsAnswerServer::read_request(int connection, SSL* session) {
  Bytes received;
  for (;;) {
    std::byte chunk[512];
    const int result = SSL_read(session, chunk, sizeof chunk);
    if (result > 0) {
      received.insert(received.end(), chunk, chunk + result);
      if (directory::ldap::frame_message(received).status == directory::ldap::MessageFrame::Status::Complete) {
        return true;
      }
    } else if (SSL_get_error(session, result) != SSL_ERROR_WANT_READ || !readable(connection)) {
      return false;
    }
    if (!send(connection, session, 0)) {
      return false;
    }
  }
}

// Sends what OpenSSL has written but the last `keep` bytes, in one write as far as the socket
// takes it.
bool TlsAnswerServer::send(int connection, SSL* session, std::size_t keep) {
  BIO* output = SSL_get_wbio(session);
  const auto pending = static_cast<std::size_t>(BIO_ctrl_pending(output));
  if (pending <= keep) {
    return true;
  }
  Bytes bytes(pending - keep);
  BIO_read(output, bytes.data(), static_cast<int>(bytes.size()));
  std::span<const std::byte> rest(bytes);
  while (!rest.empty()) {
    const ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      rest = rest.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    pollfd entry{connection, POLLOUT, 0};
    if (sent == 0 || errno != EAGAIN || stopping_ || std::chrono::steady_clock::now() >= deadline_ ||
        ::poll(&entry, 1, 50) < 0) {
      return false;
    }
  }
  return true;
}

bool TlsAnswerServer::readable(int descriptor) const { return poll_until(descriptor, POLLIN, stopping_, deadline_); }

// Counts the client's ClientHellos, and its handshake records after the first handshake: under
// TLS 1.3 the client sends none but KeyUpdates, which OpenSSL passes to no callback of their own.
void TlsAnswerServer::observe(int write_p, int, int content_type, const void* buf, std::size_t len, SSL*, void* self) {
  if (write_p != 0 || len == 0) {
    return;
  }
  auto& server = *static_cast<TlsAnswerServer*>(self);
  const auto first = *static_cast<const unsigned char*>(buf);
  if (content_type == handshake_message && first == client_hello) {
    ++server.hellos_;
  } else if (content_type == SSL3_RT_INNER_CONTENT_TYPE && first == handshake_message && server.established_) {
    ++server.key_updates_;
  }
}

}  // namespace testbed

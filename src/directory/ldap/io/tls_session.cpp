#include "directory/ldap/io/tls_session.h"

#include <string>
#include <utility>

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <openssl/x509.h>

#include "directory/ldap/io/transport_error.h"

namespace directory::ldap {

namespace {

using tls_action::Fail;
using tls_action::Finish;
using tls_action::Receive;
using tls_action::Send;
using tls_action::Wait;

// A wait that only the other side ends.
constexpr Wait until_woken{ReadClock::time_point::max()};

TlsStep woken_too(TlsStep step, bool wake) {
  step.wake_other = step.wake_other || wake;
  return step;
}

}  // namespace

TlsStep TlsSession::send() {
  sending_ = true;
  std::swap(in_flight_, engine_.outgoing());
  taken_ += in_flight_.size();
  return {Send{in_flight_}};
}

TlsStep TlsSession::receive() {
  const std::span<std::byte> room = engine_.input_room();
  room_ = room.size();
  return {Receive{room}};
}

bool TlsSession::writer_to_wake() const {
  return writer_waits_for_ == WriterWait::Send && (send_failure_ || sent_ >= written_mark_);
}

TlsStep TlsSession::sent(TlsSide side, std::error_code error, ReadClock::time_point now) {
  sending_ = false;
  if (error) {
    send_failure_ = error;
  } else {
    sent_ += in_flight_.size();
  }
  in_flight_.clear();
  if (side == TlsSide::Writer) {
    if (error) {
      return end_write(Fail{io_failure(error)});
    }
    // What the reader added meanwhile goes too: the reader does not wait for it.
    if (!engine_.outgoing().empty()) {
      return send();
    }
    return write_step();
  }
  const bool wake = writer_to_wake();
  if (reader_ == ReaderState::Handshaking) {
    return handshake_after_send();
  }
  return woken_too(error ? send_failed_while_reading() : after_decrypt(now), wake);
}

TlsStep TlsSession::received(std::error_code error, std::size_t size, ReadClock::time_point now) {
  if (!error) {
    pacing_.socket_read(size, room_, now);
    engine_.received(size);
  }
  if (reader_ == ReaderState::Handshaking) {
    if (error) {
      return handshake_failure(error == asio::error::eof ? std::error_code(asio::ssl::error::stream_truncated) : error);
    }
    return handshake_step();
  }
  if (error && error != asio::error::eof) {
    return end_read(Fail{io_failure(error)});
  }
  socket_ended_ = socket_ended_ || error == asio::error::eof;
  return decrypt(now);
}

TlsStep TlsSession::waited(TlsSide side, bool cancelled) {
  // The caller's cancellation would not reach an operation started after it.
  if (cancelled) {
    LdapClientError aborted = io_failure(asio::error::operation_aborted);
    return side == TlsSide::Reader ? end_read(Fail{std::move(aborted)}) : end_write(Fail{std::move(aborted)});
  }
  if (side == TlsSide::Writer) {
    return write_step();
  }
  reader_ = ReaderState::Reading;
  return receive();
}

TlsStep TlsSession::handshake() {
  reader_ = ReaderState::Handshaking;
  return handshake_step();
}

TlsStep TlsSession::handshake_step() {
  handshake_outcome_ = engine_.handshake();
  // Sent whatever the outcome: a failure leaves the server an alert.
  if (!engine_.outgoing().empty()) {
    return send();
  }
  return handshake_after_send();
}

TlsStep TlsSession::handshake_after_send() {
  switch (handshake_outcome_.status) {
    case TlsEngine::Status::Failed:
      return handshake_failure(handshake_outcome_.error);
    case TlsEngine::Status::Closed:
      return handshake_failure(asio::ssl::error::stream_truncated);
    case TlsEngine::Status::Done:
    case TlsEngine::Status::NeedInput:
      break;
  }
  if (send_failure_) {
    return handshake_failure(*send_failure_);
  }
  if (handshake_outcome_.status == TlsEngine::Status::NeedInput) {
    return receive();
  }
  reader_ = ReaderState::Idle;
  return {Finish{}};
}

TlsStep TlsSession::handshake_failure(const std::error_code& error) {
  reader_ = ReaderState::Idle;
  std::string text = error_code_text(error);
  if (const long verdict = SSL_get_verify_result(native_handle()); verdict != X509_V_OK) {
    text += " (" + std::string(X509_verify_cert_error_string(verdict)) + ")";
  }
  return {Fail{LdapClientError::of(LdapClientError::Kind::Tls, std::move(text))}};
}

TlsStep TlsSession::read(std::span<std::byte> buffer, ReadClock::time_point now) {
  if (deferred_failure_) {
    return {Fail{*std::exchange(deferred_failure_, std::nullopt)}};
  }
  reader_ = ReaderState::Reading;
  buffer_ = buffer;
  return decrypt(now);
}

TlsStep TlsSession::decrypt(ReadClock::time_point now) {
  decrypted_ = engine_.decrypt(buffer_);
  // A renegotiation this read finished lets the write that waits for it go on.
  const bool wake = writer_waits_for_ == WriterWait::Handshake && !SSL_in_init(native_handle());
  return woken_too(after_decrypt(now), wake);
}

// Whatever OpenSSL wrote while reading (a renegotiation's handshake, the answer to a key update)
// goes out before the read waits for more: the server may wait for it.
TlsStep TlsSession::after_decrypt(ReadClock::time_point now) {
  if (!engine_.outgoing().empty()) {
    if (send_failure_) {
      return send_failed_while_reading();
    }
    if (!sending_) {
      return send();
    }
    // The writer is sending, and goes on with these.
  }
  if (decrypted_.size > 0) {
    // What went wrong after these bytes is the next read's.
    if (decrypted_.status == TlsEngine::Status::Failed) {
      deferred_failure_ = io_failure(decrypted_.error);
    }
    return end_read(Finish{decrypted_.size});
  }
  if (decrypted_.status == TlsEngine::Status::Closed) {
    return end_read(Finish{0});
  }
  if (decrypted_.status == TlsEngine::Status::Failed) {
    return end_read(Fail{io_failure(decrypted_.error)});
  }
  // LDAP messages delimit themselves, so a stream that ends without close_notify, even within a
  // record, has lost nothing that a clean close would have kept.
  if (socket_ended_) {
    return end_read(Finish{0});
  }
  if (const auto pause = pacing_.pause(now); pause > ReadClock::duration::zero()) {
    reader_ = ReaderState::Pausing;
    return {Wait{now + pause}};
  }
  return receive();
}

// Bytes already decrypted are handed on first. The decrypt's own failure comes before the
// send's: the alert that could not go out was about it.
TlsStep TlsSession::send_failed_while_reading() {
  LdapClientError failure = io_failure(decrypted_.status == TlsEngine::Status::Failed ? decrypted_.error
                                                                                       : *send_failure_);
  if (decrypted_.size > 0) {
    deferred_failure_ = std::move(failure);
    return end_read(Finish{decrypted_.size});
  }
  return end_read(Fail{std::move(failure)});
}

TlsStep TlsSession::end_read(TlsAction action) {
  reader_ = ReaderState::Idle;
  return {std::move(action)};
}

TlsStep TlsSession::write(std::span<const std::byte> bytes) {
  pacing_.request_written();
  writing_ = bytes;
  encrypted_ = false;
  // Its answer is wanted now: a read that lets the server's output gather waits no longer.
  return woken_too(write_step(), reader_ == ReaderState::Pausing);
}

TlsStep TlsSession::write_step() {
  if (send_failure_) {
    return end_write(Fail{io_failure(*send_failure_)});
  }
  if (!encrypted_) {
    // A renegotiation under way takes the server's messages, which only the reader receives.
    const TlsEngine::Outcome outcome = SSL_in_init(native_handle()) ? TlsEngine::Outcome{TlsEngine::Status::NeedInput}
                                                                    : engine_.encrypt(writing_);
    if (outcome.status == TlsEngine::Status::NeedInput) {
      writer_waits_for_ = WriterWait::Handshake;
      return {until_woken};
    }
    if (outcome.status != TlsEngine::Status::Done) {
      return end_write(Fail{io_failure(outcome.status == TlsEngine::Status::Closed
                                           ? std::error_code(asio::error::broken_pipe)
                                           : outcome.error)});
    }
    encrypted_ = true;
    written_mark_ = taken_ + engine_.outgoing().size();
  }
  if (sent_ >= written_mark_) {
    return end_write(Finish{});
  }
  if (!sending_) {
    writer_waits_for_ = WriterWait::Nothing;
    return send();
  }
  // Behind the reader's send, which goes on with these bytes.
  writer_waits_for_ = WriterWait::Send;
  return {until_woken};
}

TlsStep TlsSession::end_write(TlsAction action) {
  writer_waits_for_ = WriterWait::Nothing;
  return {std::move(action)};
}

}  // namespace directory::ldap

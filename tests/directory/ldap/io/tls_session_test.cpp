// The TLS session's decisions, step by step against a TLS server in memory. The test carries out
// every action itself, so it chooses how much one socket read brings, which send fails, when the
// socket ends, and in which order the reader's and the writer's actions complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/error.hpp>
#include <openssl/ssl.h>

#include "directory/ldap/io/tls_session.h"
#include "tls_peer.h"

namespace directory::ldap {
namespace {

using namespace std::chrono_literals;
using test_support::tls_peer_credentials;
using test_support::TlsPeer;
using tls_action::Fail;
using tls_action::Finish;
using tls_action::Receive;
using tls_action::Send;
using tls_action::Wait;

constexpr auto until_woken = ReadClock::time_point::max();
constexpr std::size_t whole = SIZE_MAX;
const std::error_code broken_pipe = asio::error::broken_pipe;
const std::error_code reset = asio::error::connection_reset;
const std::error_code end_of_stream = asio::error::eof;
constexpr std::string_view broken_pipe_text = "I/O error: Broken pipe (os error 32)";

std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client_context(const std::filesystem::path& trusted) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SSL_CTX_load_verify_locations(context.get(), trusted.c_str(), nullptr);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  return context;
}

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// Record `index` of the server's answer: its number, then filler.
std::string record(std::size_t index, std::size_t size = 100) {
  std::string text = std::to_string(index) + ":";
  text.resize(size, static_cast<char>('a' + index % 26));
  return text;
}

std::string failure_text(const TlsStep& step) {
  const auto* fail = std::get_if<Fail>(&step.action);
  return fail != nullptr ? display_text(fail->error) : "no failure";
}

bool waits_until_woken(const TlsStep& step) {
  const auto* wait = std::get_if<Wait>(&step.action);
  return wait != nullptr && wait->until == until_woken;
}

std::optional<std::size_t> finished(const TlsStep& step) {
  const auto* finish = std::get_if<Finish>(&step.action);
  return finish != nullptr ? std::optional(finish->size) : std::nullopt;
}

// The client's session and the server, joined by the test.
class Link {
 public:
  explicit Link(int max_version, const std::filesystem::path& trusted = tls_peer_credentials().authority.cert)
      : session(client_context(trusted).get()), peer(max_version) {}

  // Carries out the steps of `side` until it finishes or fails, waits for the other side, or
  // receives while the server has nothing to send. A wait for the socket's bytes to gather
  // moves the clock to its end. A session that goes round in circles is given up on, so that
  // it fails the test instead of hanging it.
  TlsStep carry(TlsSide side, TlsStep step) {
    for (int steps = 0; steps < 1'000'000; ++steps) {
      woken = woken || step.wake_other;
      if (const auto* send = std::get_if<Send>(&step.action)) {
        std::error_code outcome;
        if (++sends == failing_send) {
          outcome = broken_pipe;
        } else {
          peer.take(send->bytes);
        }
        step = session.sent(side, outcome, now);
      } else if (const auto* receive = std::get_if<Receive>(&step.action)) {
        if (receive_failure) {
          step = session.received(*receive_failure, 0, now);
        } else if (peer.pending() > 0) {
          const std::vector<std::byte> bytes = peer.output(std::min(chunk, receive->room.size()));
          std::memcpy(receive->room.data(), bytes.data(), bytes.size());
          step = session.received({}, bytes.size(), now);
        } else if (socket_end) {
          step = session.received(*socket_end, 0, now);
        } else {
          return step;
        }
      } else if (const auto* wait = std::get_if<Wait>(&step.action); wait != nullptr && wait->until != until_woken) {
        now = wait->until;
        step = session.waited(side, false);
      } else {
        return step;
      }
    }
    return step;
  }

  TlsStep handshake() { return carry(TlsSide::Reader, session.handshake()); }

  struct Reading {
    std::string text;
    std::string ending;  // "end of stream", "waiting" or the failure's text
  };

  // Reads into a buffer of `size` bytes until the stream ends or fails, or the reader waits.
  Reading read_everything(std::size_t size) {
    Reading reading;
    std::vector<std::byte> buffer(size);
    for (;;) {
      const TlsStep step = carry(TlsSide::Reader, session.read(buffer, now));
      if (const auto got = finished(step)) {
        if (*got == 0) {
          reading.ending = "end of stream";
          return reading;
        }
        reading.text.append(reinterpret_cast<const char*>(buffer.data()), *got);
      } else {
        reading.ending = std::holds_alternative<Fail>(step.action) ? failure_text(step) : "waiting";
        return reading;
      }
    }
  }

  TlsSession session;
  TlsPeer peer;
  ReadClock::time_point now = ReadClock::time_point{} + 1h;
  std::size_t chunk = whole;                      // the most that one socket read brings
  int sends = 0;                                  // sends carried out so far
  int failing_send = 0;                           // the one that fails (with EPIPE), counting from 1
  std::optional<std::error_code> receive_failure; // what every socket read gives
  std::optional<std::error_code> socket_end;      // what a read gives once the server has sent all
  bool woken = false;                             // a step asked to wake the other side
};

// Completes the reader's Receive with everything the server has written.
TlsStep receive_all(Link& link, const TlsStep& reading) {
  const auto* receive = std::get_if<Receive>(&reading.action);
  if (receive == nullptr) {
    return reading;
  }
  const std::vector<std::byte> arrived = link.peer.output();
  std::memcpy(receive->room.data(), arrived.data(), arrived.size());
  return link.session.received({}, arrived.size(), link.now);
}

std::string all_records(std::size_t count) {
  std::string text;
  for (std::size_t index = 0; index < count; ++index) {
    text += record(index);
  }
  return text;
}

TEST(TlsSession, TheHandshakeAndTheReadsGoOnWhateverPiecesTheSocketBringsAndHandOnEveryRecordInOrder) {
  constexpr std::size_t count = 40;
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, whole}) {
      SCOPED_TRACE(std::to_string(version) + ", reads of " + std::to_string(chunk));
      Link link(version);
      link.chunk = chunk;
      ASSERT_EQ(finished(link.handshake()), 0U) << failure_text(link.handshake());
      for (std::size_t index = 0; index < count; ++index) {
        link.peer.write(record(index));
      }
      link.peer.close();
      // A buffer smaller than a record: a read hands on what fits, the next one the rest.
      const Link::Reading reading = link.read_everything(64);
      EXPECT_EQ(reading.ending, "end of stream");
      EXPECT_TRUE(reading.text == all_records(count)) << reading.text.size() << " bytes";
    }
  }
}

// Whatever ends the stream comes after every byte before it, also when it arrives in the same
// socket read as they do and is held for the next read.
TEST(TlsSession, TheEndOfTheStreamOrAFailureComesAfterEveryRecordBeforeIt) {
  enum class End { CloseNotify, SocketEnd, SocketEndWithinARecord, Garbage, Reset };
  struct Case {
    const char* name;
    End end;
    std::string_view ending;
    bool sends_fail = false;  // those after the handshake
  };
  constexpr std::string_view no_record = "I/O error: error:0A00010B:SSL routines::wrong version number";
  const Case cases[] = {
      {"close_notify", End::CloseNotify, "end of stream"},
      {"the socket's end", End::SocketEnd, "end of stream"},
      {"the socket's end within a record", End::SocketEndWithinARecord, "end of stream"},
      {"bytes that are no record", End::Garbage, no_record},
      // What went wrong comes before the alert about it that could not go out.
      {"bytes that are no record, and the alert cannot be sent", End::Garbage, no_record, true},
      {"a reset", End::Reset, "I/O error: Connection reset by peer (os error 104)"},
  };
  constexpr std::size_t count = 30;
  for (const Case& ending : cases) {
    for (const std::size_t chunk : {std::size_t{1}, whole}) {
      SCOPED_TRACE(std::string(ending.name) + ", reads of " + std::to_string(chunk));
      Link link(TLS1_3_VERSION);
      link.chunk = chunk;
      ASSERT_EQ(finished(link.handshake()), 0U);
      if (ending.sends_fail) {
        link.failing_send = link.sends + 1;
      }
      for (std::size_t index = 0; index < count; ++index) {
        link.peer.write(record(index));
      }
      switch (ending.end) {
        case End::CloseNotify:
          link.peer.close();
          break;
        case End::SocketEnd:
          link.socket_end = end_of_stream;
          break;
        case End::SocketEndWithinARecord: {
          link.peer.write("cut short");
          std::vector<std::byte> bytes = link.peer.output();
          bytes.resize(bytes.size() - 3);
          link.peer.write_raw({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
          link.socket_end = end_of_stream;
          break;
        }
        case End::Garbage:
          link.peer.write_raw(std::string(64, '\x7f'));
          break;
        case End::Reset:
          link.socket_end = reset;
          break;
      }
      const Link::Reading reading = link.read_everything(64 * 1024);
      EXPECT_EQ(reading.ending, ending.ending);
      if (ending.sends_fail) {
        EXPECT_EQ(link.sends, link.failing_send) << "no alert was sent";
      }
      EXPECT_TRUE(reading.text == all_records(count)) << reading.text.size() << " bytes";
    }
  }
}

TEST(TlsSession, AFailedHandshakeSaysWhyAndARejectedCertificateWhatWasWrongWithIt) {
  struct Case {
    const char* name;
    int version;
    bool trusted;
    int failing_send;
    std::optional<std::error_code> receive_failure;
    std::string_view text;
    std::string_view alert = "";  // what the server hears of it
  };
  const Case cases[] = {
      {"a certificate of another authority", TLS1_3_VERSION, false, 0, {},
       "native TLS error: error:0A000086:SSL routines::certificate verify failed (unable to get local issuer "
       "certificate)",
       "unknown CA"},
      {"the socket ends before the server answers", TLS1_3_VERSION, true, 0, end_of_stream,
       "native TLS error: stream truncated"},
      {"a reset before the server answers", TLS1_3_VERSION, true, 0, reset,
       "native TLS error: Connection reset by peer (os error 104)"},
      {"the first flight cannot be sent", TLS1_3_VERSION, true, 1, {}, "native TLS error: Broken pipe (os error 32)"},
      // The handshake is complete on the client's side before its Finished goes out.
      {"the last flight cannot be sent", TLS1_3_VERSION, true, 2, {}, "native TLS error: Broken pipe (os error 32)"},
      {"TLS 1.2's second flight cannot be sent", TLS1_2_VERSION, true, 2, {},
       "native TLS error: Broken pipe (os error 32)"},
  };
  for (const Case& failure : cases) {
    SCOPED_TRACE(failure.name);
    Link link(failure.version, failure.trusted ? tls_peer_credentials().authority.cert : tls_peer_credentials().stranger.cert);
    link.failing_send = failure.failing_send;
    link.receive_failure = failure.receive_failure;
    EXPECT_EQ(failure_text(link.handshake()), failure.text);
    EXPECT_EQ(link.peer.alert(), failure.alert);
  }
}

// After a read that brought much but not all it could take, the next socket read waits for the
// server's output to gather, unless a request has been written since; one written while it
// waits ends the wait.
TEST(TlsSession, TheNextSocketReadWaitsAfterABulkReadUntilARequestIsWritten) {
  struct Case {
    const char* name;
    std::size_t written;        // bytes of records the server writes first
    bool request_before_read;   // a request is written before the next read starts
    bool wait;                  // that read waits 2 ms before it reads the socket
  };
  const Case cases[] = {
      {"a small read", 1000, false, false},
      {"a bulk read", 4000, false, true},
      {"a bulk read, then a request", 4000, true, false},
      {"a read that filled its room", 300 * 1024, false, false},
  };
  const std::string request = "request";
  for (const Case& pacing : cases) {
    SCOPED_TRACE(pacing.name);
    Link link(TLS1_3_VERSION);
    ASSERT_EQ(finished(link.handshake()), 0U);
    for (std::size_t index = 0; index < pacing.written / 1000; ++index) {
      link.peer.write(record(index, 1000));
    }
    std::vector<std::byte> buffer(512 * 1024);
    const auto got = finished(link.carry(TlsSide::Reader, link.session.read(buffer, link.now)));
    ASSERT_TRUE(got.has_value());
    if (pacing.request_before_read) {
      ASSERT_EQ(finished(link.carry(TlsSide::Writer, link.session.write(bytes_of(request)))), 0U);
    }
    const TlsStep next = link.session.read(std::span(buffer).subspan(*got), link.now);
    if (!pacing.wait) {
      EXPECT_TRUE(std::holds_alternative<Receive>(next.action));
      continue;
    }
    const auto* wait = std::get_if<Wait>(&next.action);
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->until, link.now + 2ms);
    // A request written now ends the wait.
    const TlsStep written = link.session.write(bytes_of(request));
    EXPECT_TRUE(written.wake_other);
    EXPECT_TRUE(std::holds_alternative<Receive>(link.session.waited(TlsSide::Reader, false).action));
    EXPECT_EQ(finished(link.carry(TlsSide::Writer, written)), 0U);
  }
}

// Where the next two cases start: a KeyUpdate that asks for one back has arrived with an entry,
// the reader is sending the answer, and a request has been written meanwhile.
class TlsSessionRequestBehindAKeyUpdateAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(finished(link.handshake()), 0U);
    link.peer.update_keys();
    link.peer.write("entry");
    reading = receive_all(link, link.session.read(buffer, link.now));
    ASSERT_TRUE(std::holds_alternative<Send>(reading.action)) << "the answer";
    const TlsStep writing = link.session.write(bytes_of("request"));
    ASSERT_TRUE(waits_until_woken(writing)) << "written before its bytes are out";
    EXPECT_FALSE(writing.wake_other);
  }

  std::string_view entry() const { return {reinterpret_cast<const char*>(buffer.data()), 5}; }

  Link link{TLS1_3_VERSION};
  std::vector<std::byte> buffer = std::vector<std::byte>(1024);
  TlsStep reading{Finish{}};
};

// The reader goes on sending: the request goes out behind the answer, and is written only then.
TEST_F(TlsSessionRequestBehindAKeyUpdateAnswer, GoesOutBehindItAndIsWrittenOnceItsBytesAreOut) {
  link.peer.take(std::get<Send>(reading.action).bytes);
  EXPECT_EQ(link.peer.key_updates(), 1);
  reading = link.session.sent(TlsSide::Reader, {}, link.now);
  ASSERT_TRUE(std::holds_alternative<Send>(reading.action)) << "the request left behind";
  EXPECT_FALSE(reading.wake_other);
  link.peer.take(std::get<Send>(reading.action).bytes);
  EXPECT_EQ(link.peer.received(), "request");
  reading = link.session.sent(TlsSide::Reader, {}, link.now);
  EXPECT_TRUE(reading.wake_other);
  ASSERT_EQ(finished(reading), 5U);
  EXPECT_EQ(entry(), "entry");
  EXPECT_EQ(finished(link.session.waited(TlsSide::Writer, false)), 0U);
}

// The answer cannot go out: the entry that came with it is handed on, the failure follows with
// the next read, and the request that waited behind the answer fails too.
TEST_F(TlsSessionRequestBehindAKeyUpdateAnswer, FailsLikeTheAnswersSendOnceTheEntryDecryptedIsHandedOn) {
  reading = link.session.sent(TlsSide::Reader, broken_pipe, link.now);
  EXPECT_TRUE(reading.wake_other);
  ASSERT_EQ(finished(reading), 5U);
  EXPECT_EQ(entry(), "entry");
  EXPECT_EQ(failure_text(link.session.read(buffer, link.now)), broken_pipe_text);
  EXPECT_EQ(failure_text(link.session.waited(TlsSide::Writer, false)), broken_pipe_text);
}

// The other way round: the writer sends, and takes along the answer the reader left it.
TEST(TlsSession, TheWriterSendsTheAnswerToAKeyUpdateThatArrivesWhileItSends) {
  Link link(TLS1_3_VERSION);
  ASSERT_EQ(finished(link.handshake()), 0U);
  TlsStep writing = link.session.write(bytes_of("request"));
  ASSERT_TRUE(std::holds_alternative<Send>(writing.action));

  link.peer.update_keys();
  link.peer.write("entry");
  std::vector<std::byte> buffer(1024);
  const TlsStep reading = link.carry(TlsSide::Reader, link.session.read(buffer, link.now));
  ASSERT_EQ(finished(reading), 5U) << "a read that waits for the writer";

  link.peer.take(std::get<Send>(writing.action).bytes);
  writing = link.session.sent(TlsSide::Writer, {}, link.now);
  ASSERT_TRUE(std::holds_alternative<Send>(writing.action)) << "the answer left behind";
  link.peer.take(std::get<Send>(writing.action).bytes);
  EXPECT_EQ(link.peer.key_updates(), 1);
  EXPECT_EQ(finished(link.session.sent(TlsSide::Writer, {}, link.now)), 0U);
  EXPECT_EQ(link.peer.received(), "request");
}

// A request written while the server renegotiates waits for the reader to finish the
// handshake, which wakes it; then it goes out.
TEST(TlsSession, ARenegotiationThatTheReaderFinishesWakesTheRequestThatWaitsForIt) {
  Link link(TLS1_2_VERSION);
  ASSERT_EQ(finished(link.handshake()), 0U);
  link.peer.renegotiate();
  std::vector<std::byte> buffer(1024);
  TlsStep reading = receive_all(link, link.session.read(buffer, link.now));
  ASSERT_TRUE(std::holds_alternative<Send>(reading.action)) << "the client's hello";

  const TlsStep writing = link.session.write(bytes_of("request"));
  ASSERT_TRUE(waits_until_woken(writing));
  reading = link.carry(TlsSide::Reader, reading);
  EXPECT_TRUE(std::holds_alternative<Receive>(reading.action));
  EXPECT_TRUE(link.woken) << "the writer waits for ever";
  EXPECT_EQ(link.peer.received(), "");

  EXPECT_EQ(finished(link.carry(TlsSide::Writer, link.session.waited(TlsSide::Writer, false))), 0U);
  EXPECT_EQ(link.peer.received(), "request");
}

// The caller gives up while either side waits: the reader for the server's output to gather,
// the writer for a renegotiation.
TEST(TlsSession, AWaitThatTheCallerGivesUpFailsItsOperation) {
  constexpr std::string_view cancelled = "I/O error: Operation canceled (os error 125)";
  std::vector<std::byte> buffer(64 * 1024);
  Link pausing(TLS1_2_VERSION);
  ASSERT_EQ(finished(pausing.handshake()), 0U);
  for (std::size_t index = 0; index < 4; ++index) {
    pausing.peer.write(record(index, 1000));
  }
  ASSERT_EQ(finished(pausing.carry(TlsSide::Reader, pausing.session.read(buffer, pausing.now))), 4000U);
  ASSERT_TRUE(std::holds_alternative<Wait>(pausing.session.read(buffer, pausing.now).action));
  EXPECT_EQ(failure_text(pausing.session.waited(TlsSide::Reader, true)), cancelled);

  Link renegotiating(TLS1_2_VERSION);
  ASSERT_EQ(finished(renegotiating.handshake()), 0U);
  renegotiating.peer.renegotiate();
  ASSERT_TRUE(std::holds_alternative<Send>(
      receive_all(renegotiating, renegotiating.session.read(buffer, renegotiating.now)).action));
  ASSERT_TRUE(waits_until_woken(renegotiating.session.write(bytes_of("request"))));
  EXPECT_EQ(failure_text(renegotiating.session.waited(TlsSide::Writer, true)), cancelled);
}

}  // namespace
}  // namespace directory::ldap

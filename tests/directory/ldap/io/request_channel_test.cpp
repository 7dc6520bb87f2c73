// The channel from the handle to the driver: order, closing, cancelling, and senders on many
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <asio/experimental/channel_error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "directory/ldap/io/request_channel.h"

namespace directory::ldap {
namespace {

// What one receive ended with: a message id, or the error's text.
struct Received {
  std::optional<std::string> outcome;  // nothing yet

  auto handler() {
    return [this](std::error_code error, DriverRequest request) {
      outcome = error ? error.message() : std::to_string(request.message_id);
    };
  }
};

// A request whose slot tells what its requester heard.
struct Sent {
  Sent(asio::io_context& context, std::int32_t id)
      : reply(std::make_shared<ReplyChannel>(context.get_executor(), 1)), message_id(id) {}

  DriverRequest request() const { return DriverRequest{message_id, RequestKind::Bind, {}, ReplySlot(reply)}; }

  std::string heard() const {
    std::string text = "nothing";
    reply->try_receive([&text](std::error_code, ReplyOutcome outcome) {
      text = outcome ? "a reply" : display_text(outcome.error());
    });
    return text;
  }

  std::shared_ptr<ReplyChannel> reply;
  std::int32_t message_id;
};

// Runs what is ready, also after the context once ran out of work.
void turn(asio::io_context& context) {
  context.restart();
  context.poll();
}

const std::string closed = asio::error_code(asio::experimental::error::channel_closed).message();
const std::string aborted = asio::error_code(asio::error::operation_aborted).message();

TEST(RequestChannel, RequestsComeOutInTheOrderTheyWentInAndNeverInsideTheReceive) {
  asio::io_context context;
  RequestChannel channel(context.get_executor());
  std::vector<Sent> sent;
  for (std::int32_t id = 1; id <= 3; ++id) {
    sent.emplace_back(context, id);
  }
  EXPECT_TRUE(channel.send(sent[0].request()));
  EXPECT_TRUE(channel.send(sent[1].request()));
  std::vector<Received> received(4);
  for (std::size_t index = 0; index < 2; ++index) {
    channel.async_receive(received[index].handler());
    EXPECT_EQ(received[index].outcome, std::nullopt) << "completed inside the call";
    turn(context);
  }
  // A receive that waits takes the next request as it is sent, again in a later turn.
  channel.async_receive(received[2].handler());
  turn(context);
  EXPECT_EQ(received[2].outcome, std::nullopt);
  EXPECT_TRUE(channel.send(sent[2].request()));
  EXPECT_EQ(received[2].outcome, std::nullopt) << "completed inside the send";
  turn(context);
  EXPECT_EQ(received[0].outcome, "1");
  EXPECT_EQ(received[1].outcome, "2");
  EXPECT_EQ(received[2].outcome, "3");
}

// Closing wakes a waiting receive, ends every later one, drops what was not taken and refuses
// what comes after; each dropped or refused request's slot tells its requester.
TEST(RequestChannel, ClosingEndsEveryReceiveAndAnswersEveryRequestNotTaken) {
  struct Case {
    const char* name;
    bool receive_waits;  // when the channel closes; otherwise a request waits
  };
  for (const Case c : {Case{"close while a receive waits", true}, Case{"close while a request waits", false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    RequestChannel channel(context.get_executor());
    Sent waiting(context, 1);
    Sent late(context, 2);
    Received first;
    Received later;
    if (c.receive_waits) {
      channel.async_receive(first.handler());
    } else {
      EXPECT_TRUE(channel.send(waiting.request()));
    }
    turn(context);
    channel.close();
    EXPECT_FALSE(channel.send(late.request()));
    if (!c.receive_waits) {
      channel.async_receive(first.handler());
    }
    channel.async_receive(later.handler());
    context.restart();
    context.run();  // returns only once nothing waits
    EXPECT_EQ(first.outcome, closed);
    EXPECT_EQ(later.outcome, closed);
    EXPECT_EQ(waiting.heard(), c.receive_waits ? "nothing" : "result recv error: channel closed");
    EXPECT_EQ(late.heard(), "result recv error: channel closed");
  }
}

// A cancellation ends a receive that still waits; one that has already been handed its request
// keeps it. Either way the channel goes on working.
TEST(RequestChannel, ACancelledReceiveEndsAndTheChannelGoesOn) {
  struct Case {
    const char* name;
    bool sent_first;
    std::string outcome;
  };
  const Case cases[] = {{"a receive that waits", false, aborted}, {"a receive already handed its request", true, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    RequestChannel channel(context.get_executor());
    Sent one(context, 1);
    Sent two(context, 2);
    asio::cancellation_signal cancel;
    Received cancelled;
    Received next;
    channel.async_receive(asio::bind_cancellation_slot(cancel.slot(), cancelled.handler()));
    turn(context);
    if (c.sent_first) {
      EXPECT_TRUE(channel.send(one.request()));
    }
    cancel.emit(asio::cancellation_type::terminal);
    turn(context);
    EXPECT_EQ(cancelled.outcome, c.outcome);
    channel.async_receive(next.handler());
    EXPECT_TRUE(channel.send(two.request()));
    turn(context);
    EXPECT_EQ(next.outcome, "2");
  }
}

// Once the driver has handed over the reply to every request it took, it looks for the next
// request for a while before it sleeps. Whatever happens meanwhile, no request is stranded in
// the channel and the waiting receive ends as it would otherwise.
TEST(RequestChannel, WhatHappensWhileTheDriverLooksAheadReachesTheWaitingReceive) {
  enum class Meanwhile { Nothing, OneRequest, TwoRequests, Close, Cancel };
  struct Case {
    const char* name;
    Meanwhile meanwhile;
    std::vector<std::string> outcomes;  // of the waiting receive and the one after it
  };
  const Case cases[] = {
      {"a request sent", Meanwhile::OneRequest, {"2", "nothing"}},
      {"two requests sent", Meanwhile::TwoRequests, {"2", "3"}},
      {"the channel closed", Meanwhile::Close, {closed, closed}},
      {"the receive cancelled", Meanwhile::Cancel, {aborted, "nothing"}},
      {"nothing, and a request after the look ahead", Meanwhile::Nothing, {"2", "nothing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    const auto channel = std::make_shared<RequestChannel>(context.get_executor());
    std::vector<Sent> sent;
    for (std::int32_t id = 1; id <= 3; ++id) {
      sent.emplace_back(context, id);
    }
    Received first;
    channel->async_receive(first.handler());
    EXPECT_TRUE(channel->send(sent[0].request()));
    turn(context);
    ASSERT_EQ(first.outcome, "1");
    asio::cancellation_signal cancel;
    Received waiting;
    Received after;
    channel->async_receive(asio::bind_cancellation_slot(cancel.slot(), waiting.handler()));
    turn(context);
    channel->reply_handed_over();  // the look ahead runs in the driver's next turn
    switch (c.meanwhile) {
      case Meanwhile::Nothing:
        turn(context);
        EXPECT_EQ(waiting.outcome, std::nullopt);
        EXPECT_TRUE(channel->send(sent[1].request()));
        break;
      case Meanwhile::TwoRequests:
        EXPECT_TRUE(channel->send(sent[1].request()));
        EXPECT_TRUE(channel->send(sent[2].request()));
        break;
      case Meanwhile::OneRequest:
        EXPECT_TRUE(channel->send(sent[1].request()));
        break;
      case Meanwhile::Close:
        channel->close();
        break;
      case Meanwhile::Cancel:
        cancel.emit(asio::cancellation_type::terminal);
        break;
    }
    turn(context);
    channel->async_receive(after.handler());
    turn(context);
    EXPECT_EQ((std::vector<std::string>{waiting.outcome.value_or("nothing"), after.outcome.value_or("nothing")}),
              c.outcomes);
  }
}

// Senders on several threads while the driver's thread takes, answering each request at once so
// that it looks ahead between them: every request comes out once, and each sender's in its order.
// The waiting receive keeps the driver's context from running out.
TEST(RequestChannel, ManySendersEachGetTheirRequestsThroughOnceAndInOrder) {
  constexpr int senders = 4;
  constexpr int each = 2000;
  asio::io_context context;
  const auto channel = std::make_shared<RequestChannel>(context.get_executor());
  std::vector<std::vector<std::int32_t>> taken(senders);  // the driver's thread's until it has ended
  std::atomic<int> count{0};
  std::function<void()> take = [&] {
    channel->async_receive([&](std::error_code error, DriverRequest request) {
      if (error) {
        return;  // closed: the context runs out of work
      }
      taken[static_cast<std::size_t>(request.message_id / each)].push_back(request.message_id % each);
      count.fetch_add(1, std::memory_order_release);
      take();
      channel->reply_handed_over();
    });
  };
  take();
  std::thread driver([&context] { context.run(); });
  std::vector<std::thread> threads;
  for (int sender = 0; sender < senders; ++sender) {
    threads.emplace_back([channel, sender] {
      for (int number = 0; number < each; ++number) {
        EXPECT_TRUE(channel->send(DriverRequest{sender * each + number, RequestKind::Bind, {}, ReplySlot()}));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Closed only once every request has been taken, so none is dropped.
  while (count.load(std::memory_order_acquire) < senders * each) {
    std::this_thread::yield();
  }
  channel->close();
  driver.join();
  std::vector<std::int32_t> in_order(each);
  for (int number = 0; number < each; ++number) {
    in_order[static_cast<std::size_t>(number)] = number;
  }
  for (const auto& numbers : taken) {
    EXPECT_EQ(numbers, in_order);
  }
}

}  // namespace
}  // namespace directory::ldap

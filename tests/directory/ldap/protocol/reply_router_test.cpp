// The reply router fed scripts of what the driver sees: requests sent, messages decoded, the
// connection lost. Each script's transcript shows every answer, every entry handed to a sink
// and every message that ends the connection, in the order the router produced them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "directory/ldap/protocol/reply_router.h"
#include "violation_label.h"

namespace directory::ldap {
namespace {

using Transcript = std::vector<std::string>;

// Joins the names in the order the entries were gathered, so a transcript also checks that order:
// uid=ann and uid=cat become "uid=ann, uid=cat".
std::string entry_dns(const std::vector<SearchResultEntry>& entries) {
  std::string dns;
  for (const SearchResultEntry& entry : entries) {
    dns += dns.empty() ? entry.dn : ", " + entry.dn;
  }
  return dns;
}

// Turns an outcome into one transcript line. The error is looked at first because the variant
// exists only in a successful outcome, and the final std::get would throw if the outcome held
// something other than the three kinds handled here.
std::string rendered(const ReplyOutcome& outcome) {
  if (!outcome) {
    return display_text(outcome.error());
  }
  if (const auto* bind = std::get_if<BindResponse>(&*outcome)) {
    return fmt::format("bind rc={}", bind->result.code);
  }
  if (const auto* extended = std::get_if<ExtendedResponse>(&*outcome)) {
    // An absent value is written as "(none)", which keeps it distinct from a value that is present
    // but empty.
    return fmt::format("extended rc={} value={}", extended->result.code, extended->value.value_or("(none)"));
  }
  const auto& search = std::get<SearchOutcome>(*outcome);
  return fmt::format("search rc={} [{}]", search.result.code, entry_dns(search.entries));
}

// Writes each answer into the transcript; a second answer, or one through a slot it was moved
// out of, shows there as well.
class RecordingSlot {
 public:
  RecordingSlot(Transcript& transcript, std::int32_t message_id) : transcript_(&transcript), message_id_(message_id) {}
  // Leaves the source with a null transcript, which is how a later answer through it is noticed.
  // The answered flag travels along, so a second answer is still recognised after the slot has
  // moved. Declaring the moves also removes the copies, so a router that tried to copy a slot
  // would not compile.
  RecordingSlot(RecordingSlot&& other) noexcept
      : transcript_(std::exchange(other.transcript_, nullptr)), message_id_(other.message_id_),
        answered_(other.answered_) {}
  RecordingSlot& operator=(RecordingSlot&& other) noexcept {
    transcript_ = std::exchange(other.transcript_, nullptr);
    message_id_ = other.message_id_;
    answered_ = other.answered_;
    return *this;
  }

  // The first answer of request 1 reads "1: bind rc=0"; a second one would read "again 1: ..." and
  // make the transcript comparison fail. The slot stays usable after answering so that such a
  // repeat is recorded rather than lost.
  void answer(ReplyOutcome outcome) {
    if (transcript_ == nullptr) {
      ADD_FAILURE() << "answered through a slot that was moved from";
      return;
    }
    transcript_->push_back(fmt::format("{}{}: {}", answered_ ? "again " : "", message_id_, rendered(outcome)));
    answered_ = true;
  }

 private:
  Transcript* transcript_;
  std::int32_t message_id_;
  bool answered_ = false;
};

// One call the driver makes, or a look at whether a request waits.
struct Sent {
  // The id also labels the slot and the sink, so each line they write can be traced to the request
  // it belongs to. With a sink, entries are expected in the transcript as they come instead of in
  // the final outcome.
  std::int32_t message_id;
  RequestKind kind;
  bool with_sink = false;
};
struct Received {
  std::int32_t message_id;
  ResponseOp op;
};
struct Lost {};
struct AskWaiting {};
using Step = std::variant<Sent, Received, Lost, AskWaiting>;

// What ended the connection where a script loses it.
const auto lost_cause =
    std::make_shared<const LdapClientError>(LdapClientError::of(LdapClientError::Kind::Io, "connection closed by the server"));

// Plays one script against one router, so each step meets the state left by those before it. The
// script is taken by value because the responses are moved out of it. The transcript is declared
// before the router and so outlives it, along with the slots and sinks that still refer to it.
Transcript run(std::vector<Step> script) {
  Transcript transcript;
  ReplyRouter<RecordingSlot> router;
  for (Step& step : script) {
    if (auto* sent = std::get_if<Sent>(&step)) {
      // Without a sink this stays empty, and the search is expected to gather its entries into its
      // outcome.
      EntrySink sink;
      if (sent->with_sink) {
        sink = [&transcript, id = sent->message_id](SearchResultEntry&& entry) {
          transcript.push_back(fmt::format("sink {}: {}", id, entry.dn));
        };
      }
      router.expect(sent->message_id, sent->kind, RecordingSlot(transcript, sent->message_id), std::move(sink));
    } else if (auto* received = std::get_if<Received>(&step)) {
      // A refused message is only noted and the script goes on. That lets later steps look at what
      // is still waiting, and lets one script try several bad messages in a row.
      if (auto routed = router.deliver(ResponseMessage{received->message_id, std::move(received->op)}); !routed) {
        transcript.push_back(ending(routed.error()));
      }
    } else if (std::holds_alternative<Lost>(step)) {
      // The requests still waiting are answered in no particular order.
      const auto answers_start = static_cast<std::ptrdiff_t>(transcript.size());
      router.connection_lost(lost_cause);
      // Only the lines added by the loss are sorted, so the order of everything earlier is still
      // checked. The sort is by text, which matches the order of ids while they have one digit;
      // "10:" would come before "2:".
      std::sort(transcript.begin() + answers_start, transcript.end());
    } else {
      transcript.push_back(router.waiting() ? "waiting" : "idle");
    }
  }
  return transcript;
}

LdapResult result(std::uint32_t code, std::string message = {}) { return LdapResult{code, {}, std::move(message)}; }
Received bind_response(std::int32_t id, std::uint32_t code = 0) { return {id, BindResponse{result(code), {}}}; }
// The defaults give a successful reply without name or value, so a script spells out just what
// matters to it.
Received extended_response(std::int32_t id, std::optional<std::string> name = {}, std::optional<std::string> value = {},
                           LdapResult answer = {}) {
  return {id, ExtendedResponse{std::move(answer), std::move(name), std::move(value)}};
}
Received entry(std::int32_t id, std::string dn) { return {id, SearchResultEntry{std::move(dn), {}}}; }
Received reference(std::int32_t id) { return {id, SearchResultReference{{"ldap://elsewhere/dc=example,dc=org"}}}; }
Received intermediate(std::int32_t id) { return {id, IntermediateResponse{"1.3.6.1.4.1.4203.1.9.1.4", {}}}; }
Received done(std::int32_t id, std::uint32_t code = 0) { return {id, SearchResultDone{result(code)}}; }
// The notice is an extended response under message id 0, told from other unsolicited ones by its
// name. Its result code and text are what the script expects in the error that ends the
// connection.
Received notice_of_disconnection(std::uint32_t code, std::string message) {
  return extended_response(0, std::string(notice_of_disconnection_oid), {}, result(code, std::move(message)));
}

// The bare text is expected for a request displaced by another with the same id, where no
// connection error exists to add.
const std::string receive_error = "result recv error: channel closed";
// Expected when the connection is lost before the request has received anything.
const std::string lost_receive_error = receive_error + ": I/O error: connection closed by the server";
// Expected when the connection is lost after something has arrived for the request but not its
// last reply. A reference, an intermediate response or an entry already handed to a sink is
// enough, and the request need not be a search.
const std::string end_of_stream = "premature end of search stream: I/O error: connection closed by the server";

struct Script {
  const char* name;
  std::vector<Step> steps;
  Transcript transcript;
};

TEST(ReplyRouter, FollowsEachScript) {
  // In the script with seven requests, 1 and 6 have received nothing and end with the receive
  // error, while 2 to 5 have each received something and end with the stream error. Request 7 was
  // answered before the loss and must not be answered again.
  const Script scripts[] = {
      {"replies reach their requests in any order",
       {Sent{1, RequestKind::Bind}, Sent{2, RequestKind::Extended}, Sent{3, RequestKind::Search}, AskWaiting{},
        done(3, 32), extended_response(2, {}, "dn:uid=ann"), AskWaiting{}, bind_response(1, 49), AskWaiting{}},
       {"waiting", "3: search rc=32 []", "2: extended rc=0 value=dn:uid=ann", "waiting", "1: bind rc=49", "idle"}},
      {"interleaved searches keep their own entries and drop references and intermediates",
       {Sent{1, RequestKind::Search}, Sent{2, RequestKind::Search}, entry(1, "uid=ann"), entry(2, "uid=bob"),
        reference(1), intermediate(2), entry(1, "uid=cat"), done(2), done(1)},
       {"2: search rc=0 [uid=bob]", "1: search rc=0 [uid=ann, uid=cat]"}},
      {"a search with a sink hands over each entry as it comes and is answered without them",
       {Sent{1, RequestKind::Search, true}, Sent{2, RequestKind::Search}, entry(1, "uid=ann"), entry(2, "uid=bob"),
        reference(1), entry(1, "uid=cat"), done(1), done(2)},
       {"sink 1: uid=ann", "sink 1: uid=cat", "1: search rc=0 []", "2: search rc=0 [uid=bob]"}},
      {"an intermediate response may come for any kind of request",
       {Sent{1, RequestKind::Bind}, intermediate(1), AskWaiting{}, bind_response(1), Sent{2, RequestKind::Extended},
        intermediate(2), extended_response(2)},
       {"waiting", "1: bind rc=0", "2: extended rc=0 value=(none)"}},
      {"a message id is free again once its request has had its last reply",
       {Sent{1, RequestKind::Bind}, bind_response(1), Sent{1, RequestKind::Search}, done(1)},
       {"1: bind rc=0", "1: search rc=0 []"}},
      {"a message id still waiting, sent again, leaves the first request waiting",
       {Sent{1, RequestKind::Bind}, Sent{1, RequestKind::Search}, bind_response(1), AskWaiting{}},
       {"1: " + receive_error, "1: bind rc=0", "idle"}},
      {"unsolicited notifications other than the notice of disconnection are ignored",
       {Sent{1, RequestKind::Bind}, extended_response(0, "1.3.6.1.4.1.99999.1"), extended_response(0),
        bind_response(1)},
       {"1: bind rc=0"}},
      {"the notice of disconnection ends the connection with the server's result",
       {Sent{1, RequestKind::Bind}, notice_of_disconnection(52, "shutting down"), Lost{}, AskWaiting{}},
       {"ends: LDAP operation result: rc=52 (unavailable), dn: \"\", text: \"shutting down\"", "1: " + lost_receive_error,
        "idle"}},
      {"under message id 0 only an extended response can come",
       {bind_response(0), done(0), entry(0, "uid=ann")},
       {"ends [misfit]: I/O error: invalid data: BindResponse for message id 0",
        "ends [misfit]: I/O error: invalid data: SearchResultDone for message id 0",
        "ends [misfit]: I/O error: invalid data: SearchResultEntry for message id 0"}},
      {"a reply for a message id nobody waits for ends the connection",
       {Sent{1, RequestKind::Bind}, bind_response(2), Lost{}},
       {"ends [unknown message id]: I/O error: invalid data: reply for unknown message id 2", "1: " + lost_receive_error}},
      {"a reply after the request's last one ends the connection",
       {Sent{1, RequestKind::Search}, done(1), entry(1, "uid=ann")},
       {"1: search rc=0 []", "ends [unknown message id]: I/O error: invalid data: reply for unknown message id 1"}},
      {"a lost connection ends each waiting request by how far it got",
       {Sent{1, RequestKind::Bind}, Sent{2, RequestKind::Search}, entry(2, "uid=ann"), Sent{3, RequestKind::Search},
        reference(3), Sent{4, RequestKind::Extended}, intermediate(4), Sent{5, RequestKind::Search, true},
        entry(5, "uid=bob"), Sent{6, RequestKind::Search}, Sent{7, RequestKind::Bind}, bind_response(7), Lost{},
        AskWaiting{}},
       {"sink 5: uid=bob", "7: bind rc=0", "1: " + lost_receive_error, "2: " + end_of_stream, "3: " + end_of_stream,
        "4: " + end_of_stream, "5: " + end_of_stream, "6: " + lost_receive_error, "idle"}},
      {"a connection lost with nothing waiting answers nobody", {AskWaiting{}, Lost{}, AskWaiting{}}, {"idle", "idle"}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    EXPECT_EQ(run(script.steps), script.transcript);
  }
}

// A misfit must neither answer the request nor count as progress. After it the request is still
// waiting, and the loss then ends it with the receive error rather than the end of the stream.
TEST(ReplyRouter, AReplyOfAnotherKindThanItsRequestEndsTheConnectionAndLeavesItWaiting) {
  struct Case {
    RequestKind kind;
    Received reply;
    const char* name;
  };
  const Case cases[] = {
      {RequestKind::Bind, extended_response(1), "ExtendedResponse"},
      {RequestKind::Bind, entry(1, "uid=ann"), "SearchResultEntry"},
      {RequestKind::Bind, reference(1), "SearchResultReference"},
      {RequestKind::Extended, bind_response(1), "BindResponse"},
      {RequestKind::Extended, done(1), "SearchResultDone"},
      {RequestKind::Search, bind_response(1), "BindResponse"},
      {RequestKind::Search, extended_response(1), "ExtendedResponse"},
  };
  for (const Case& wrong : cases) {
    SCOPED_TRACE(wrong.name);
    EXPECT_EQ(run({Sent{1, wrong.kind}, wrong.reply, AskWaiting{}, Lost{}}),
              (Transcript{fmt::format("ends [misfit]: I/O error: invalid data: {} for message id 1", wrong.name), "waiting",
                          "1: " + lost_receive_error}));
  }
}

// Where an entry's text and attributes live: a copy would move them.
struct Storage {
  // Comparing these pointers compares addresses, not text, so an equal copy elsewhere in memory
  // does not pass.
  const char* dn;
  const PartialAttribute* attributes;
  bool operator==(const Storage&) const = default;
};
Storage storage_of(const SearchResultEntry& entry) { return {entry.dn.data(), entry.attributes.data()}; }

// The name is 200 characters long so that it lives on the heap, where a move passes the same block
// on; a short string may sit inside the object and change address even when moved. The attribute
// list is not empty, since empty lists could both have a null address and look alike.
ResponseMessage large_entry(std::int32_t message_id) {
  return {message_id, SearchResultEntry{std::string(200, 'd'), {PartialAttribute{"uid", {"ann"}}}}};
}

// rollcall receives 100,000 entries: each must reach its sink or its outcome without a copy.
TEST(ReplyRouter, EntriesAreMovedOnNotCopied) {
  Transcript transcript;
  ReplyRouter<RecordingSlot> sinking;
  // Stays empty if the sink is never called, and then differs from the expected storage.
  std::optional<Storage> sunk;
  sinking.expect(1, RequestKind::Search, RecordingSlot(transcript, 1),
                 [&sunk](SearchResultEntry&& entry) { sunk = storage_of(entry); });
  ResponseMessage to_sink = large_entry(1);
  // The addresses have to be taken before the message is moved into the router.
  const Storage sent = storage_of(std::get<SearchResultEntry>(to_sink.op));
  ASSERT_TRUE(sinking.deliver(std::move(to_sink)));
  EXPECT_EQ(sunk, sent);

  // Notes where the first entry lives when the outcome arrives, while that entry still exists. It
  // writes through a pointer, so the result remains readable here after the router has taken the
  // slot. If no entry was gathered, at(0) throws instead of reading past the end.
  struct GatheringSlot {
    std::optional<Storage>* gathered;
    void answer(ReplyOutcome outcome) { *gathered = storage_of(std::get<SearchOutcome>(*outcome).entries.at(0)); }
  };
  ReplyRouter<GatheringSlot> gathering;
  std::optional<Storage> gathered;
  // No sink is given, so the entry has to travel through the router's own gathering and the
  // outcome, a longer path than the one to a sink.
  gathering.expect(1, RequestKind::Search, GatheringSlot{&gathered});
  ResponseMessage to_outcome = large_entry(1);
  const Storage kept = storage_of(std::get<SearchResultEntry>(to_outcome.op));
  ASSERT_TRUE(gathering.deliver(std::move(to_outcome)));
  // The gathered entry is handed over only with the search's last reply, so the slot is not
  // answered until this message.
  ASSERT_TRUE(gathering.deliver(ResponseMessage{1, SearchResultDone{}}));
  EXPECT_EQ(gathered, kept);
}

}  // namespace
}  // namespace directory::ldap

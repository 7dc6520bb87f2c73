// The message reader fed transcripts of reads: each read delivers what the test sends, up to
// the room the reader offers. The transcript shows every message handed out, in hexadecimal,
// and the failure that ends the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "byte_text.h"
#include "directory/ldap/protocol/message_reader.h"
#include "violation_label.h"

namespace directory::ldap {
namespace {

using testing::bytes_of;
using testing::hex_of;
using Bytes = std::vector<std::byte>;
using Transcript = std::vector<std::string>;

// What the reader makes of `reads`, one after another, each cut to the room it offers.
class Feeder {
 public:
  explicit Feeder(std::size_t limit) : reader_(limit) {}

  Transcript feed(const std::vector<Bytes>& reads) {
    Transcript transcript;
    for (const Bytes& read : reads) {
      for (std::span<const std::byte> rest(read); !rest.empty();) {
        const std::span<std::byte> room = reader_.read_space();
        capacities_.insert(reader_.capacity());
        const std::size_t count = std::min(room.size(), rest.size());
        std::copy_n(rest.begin(), count, room.begin());
        reader_.received(count);
        rest = rest.subspan(count);
        if (!take_messages(transcript)) {
          return transcript;
        }
      }
    }
    return transcript;
  }

  MessageReader& reader() { return reader_; }
  // Every capacity the reader has offered room in.
  const std::set<std::size_t>& capacities() const { return capacities_; }

 private:
  bool take_messages(Transcript& transcript) {
    for (;;) {
      auto message = reader_.next_message();
      if (!message) {
        transcript.push_back(ending(message.error()));
        return false;
      }
      if (!*message) {
        return true;
      }
      transcript.push_back(hex_of(**message));
    }
  }

  MessageReader reader_;
  std::set<std::size_t> capacities_;
};

constexpr std::size_t big_limit = 256 * 1024 * 1024;

// A message of exactly `size` bytes: a SEQUENCE header with four length octets, then filler,
// which the reader never looks into.
// The first `sent` bytes of it, when fewer.
Bytes message_of_size(std::size_t size, std::byte filler = std::byte{0x55}, std::size_t sent = SIZE_MAX) {
  const std::size_t content = size - 6;
  Bytes message{std::byte{0x30}, std::byte{0x84}};
  for (int shift = 24; shift >= 0; shift -= 8) {
    message.push_back(static_cast<std::byte>((content >> shift) & 0xff));
  }
  message.resize(std::min(size, sent), filler);
  return message;
}

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

TEST(MessageReader, HandsOutTheSameMessagesWhereverTheReadsSplitThem) {
  const std::vector<std::string> messages{"30 0c 02 01 01 61 07 0a 01 00 04 00 04 00", "30 03 02 01 02",
                                          "30 81 03 02 01 03", "30 84 00 00 00 03 02 01 04"};
  std::vector<Bytes> parts;
  for (const std::string& message : messages) {
    parts.push_back(bytes_of(message));
  }
  const Bytes stream = joined(parts);
  Transcript expected;
  for (const Bytes& part : parts) {
    expected.push_back(hex_of(part));
  }

  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    Feeder feeder(big_limit);
    EXPECT_EQ(feeder.feed({Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                           Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end())}),
              expected);
  }
  std::vector<Bytes> single_bytes;
  for (const std::byte byte : stream) {
    single_bytes.push_back({byte});
  }
  Feeder feeder(big_limit);
  EXPECT_EQ(feeder.feed(single_bytes), expected);
}

// Far more than one read's room, all sent at once: every message comes out, in order, and the
// start of a message cut off at the end of the room joins the rest of it.
TEST(MessageReader, TakesManyMessagesFromOneRead) {
  std::vector<Bytes> messages;
  Transcript expected;
  for (std::size_t index = 0; index < 3000; ++index) {
    messages.push_back(message_of_size(20 + index % 37, static_cast<std::byte>(index)));
    expected.push_back(hex_of(messages.back()));
  }
  Feeder feeder(big_limit);
  EXPECT_EQ(feeder.feed({joined(messages)}), expected);
  EXPECT_EQ(feeder.capacities(), std::set{MessageReader::normal_size});
}

TEST(MessageReader, RefusesAMessageOverTheLimitAsSoonAsItsHeaderShowsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::size_t limit;
    Transcript expected;
  };
  const std::string at_limit = hex_of(message_of_size(1000));
  const Case cases[] = {
      {"4 GiB announced, only the header sent", {"30 84 ff ff ff ff"}, big_limit,
       {"ends [over the limit]: I/O error: message of 4294967301 bytes from the server is over the limit of 268435456 bytes"}},
      {"the header split over two reads", {"30 84 00 00", "10 00"}, 100,
       {"ends [over the limit]: I/O error: message of 4102 bytes from the server is over the limit of 100 bytes"}},
      {"after a message within the limit", {"30 03 02 01 01 30 81 ff"}, 100,
       {"30 03 02 01 01", "ends [over the limit]: I/O error: message of 258 bytes from the server is over the limit of 100 bytes"}},
      {"a message of exactly the limit", {at_limit, "30 03 02 01 01"}, 1000, {at_limit, "30 03 02 01 01"}},
      {"one byte over the limit", {hex_of(message_of_size(1001))}, 1000,
       {"ends [over the limit]: I/O error: message of 1001 bytes from the server is over the limit of 1000 bytes"}},
      {"bytes that cannot start a message", {"30 03 02 01 01 04 00"}, 100,
       {"30 03 02 01 01", "ends [malformed]: I/O error: invalid data: malformed LDAP message: not a SEQUENCE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> reads;
    for (const std::string& read : c.reads) {
      reads.push_back(bytes_of(read));
    }
    Feeder feeder(c.limit);
    EXPECT_EQ(feeder.feed(reads), c.expected);
    EXPECT_EQ(feeder.capacities(), std::set{MessageReader::normal_size});
  }
}

// A length field alone makes no room: only bytes that have arrived do.
TEST(MessageReader, GrowsOnlyWithTheBytesThatHaveArrived) {
  Feeder feeder(big_limit);
  EXPECT_EQ(feeder.feed({message_of_size(200 * 1024 * 1024, std::byte{0x55}, 4096)}), Transcript{});
  feeder.reader().read_space();
  EXPECT_EQ(feeder.reader().capacity(), MessageReader::normal_size);
}

// A large message takes a few doublings of the buffer, not one step per read, and once it has
// been taken the buffer goes back to its normal size.
TEST(MessageReader, GrowsGeometricallyForALargeMessageAndGivesTheMemoryBack) {
  const std::size_t large = 3 * 1024 * 1024 + 7;
  const Bytes message = message_of_size(large);
  std::vector<Bytes> reads;
  for (std::size_t start = 0; start < message.size(); start += 4096) {
    const auto begin = message.begin() + static_cast<std::ptrdiff_t>(start);
    reads.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4096, message.size() - start)));
  }
  reads.push_back(bytes_of("30 03 02 01 01 30 03"));

  Feeder feeder(big_limit);
  EXPECT_EQ(feeder.feed(reads), (Transcript{hex_of(message), "30 03 02 01 01"}));
  EXPECT_LE(feeder.capacities().size(), 10u);
  EXPECT_LE(*feeder.capacities().rbegin(), large + MessageReader::min_read);
  feeder.reader().read_space();
  EXPECT_EQ(feeder.reader().capacity(), MessageReader::normal_size);
  EXPECT_EQ(feeder.feed({bytes_of("02 01 02")}), Transcript{"30 03 02 01 02"});
}

}  // namespace
}  // namespace directory::ldap

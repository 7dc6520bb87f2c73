/*
 * Compares what the BER writer puts out with octets worked out by hand, and feeds the reader both
 * that output and malformed input. Expected octets are given as byte text and compared in
 * hexadecimal, so a failure shows the bytes themselves. Integer and nested encodings are also read
 * back, which ties writer and reader to one another. Refusals are checked by the text of their
 * reason, so rewording a reason in the reader breaks these tests.
 */
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "byte_text.h"
#include "directory/ldap/protocol/ber_reader.h"
#include "directory/ldap/protocol/ber_writer.h"

namespace directory::ldap {
namespace {

using testing::bytes_of;
using testing::hex_of;

// The top bit of the first content octet is the sign. So 128 needs a leading zero octet (00 80),
// since 80 alone is -128, while -129 no longer fits one octet and becomes ff 7f.
TEST(BerWriter, IntegersUseTheShortestTwosComplement) {
  struct Case {
    std::int64_t value;
    const char* encoding;
  };
  const Case cases[] = {
      {0, "02 01 00"},
      {127, "02 01 7f"},
      {128, "02 02 00 80"},
      {255, "02 02 00 ff"},
      {256, "02 02 01 00"},
      {-1, "02 01 ff"},
      {-128, "02 01 80"},
      {-129, "02 02 ff 7f"},
      {std::numeric_limits<std::int32_t>::max(), "02 04 7f ff ff ff"},
      {std::numeric_limits<std::int64_t>::max(), "02 08 7f ff ff ff ff ff ff ff"},
      {std::numeric_limits<std::int64_t>::min(), "02 08 80 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    BerWriter writer;
    writer.write_integer(ber_tag::integer, c.value);
    EXPECT_EQ(hex_of(writer.bytes()), hex_of(bytes_of(c.encoding))) << c.value;

    BerReader reader(writer.bytes());
    EXPECT_EQ(reader.read_integer(ber_tag::integer), c.value);
  }
}

// Up to 127 the length is a single octet. From 128 on, the first octet is 0x80 plus the number of
// length octets that follow: 128 gives 81 80, and 65536 gives 83 01 00 00.
TEST(BerWriter, LengthsUseTheShortestForm) {
  struct Case {
    std::size_t size;
    const char* header;
  };
  const Case cases[] = {{0, "04 00"}, {127, "04 7f"}, {128, "04 81 80"}, {255, "04 81 ff"},
                        {256, "04 82 01 00"}, {65536, "04 83 01 00 00"}};
  for (const auto& c : cases) {
    BerWriter writer;
    writer.write_octet_string(ber_tag::octet_string, std::string(c.size, 'x'));
    const auto header = bytes_of(c.header);
    // This has to stop the test on failure, because first() below is undefined on a span shorter
    // than the header.
    ASSERT_EQ(writer.bytes().size(), header.size() + c.size);
    EXPECT_EQ(hex_of(std::span(writer.bytes()).first(header.size())), hex_of(header)) << c.size;
  }
}

TEST(BerWriter, ConstructedElementsWidenTheirLengthOnceTheContentIsKnown) {
  BerWriter writer;
  // begin() hands back a mark that end() takes once the content is written. The inner element must
  // be ended first, since its length field grows from one octet to two and the outer length counts
  // that extra octet.
  const auto outer = writer.begin(ber_tag::sequence);
  writer.write_boolean(ber_tag::boolean, true);
  const auto inner = writer.begin(ber_tag::context_constructed(3));
  writer.write_octet_string(ber_tag::octet_string, std::string(200, 'v'));
  writer.end(inner);
  writer.write_boolean(ber_tag::boolean, false);
  writer.end(outer);

  // inner: a3 81 cb (04 81 c8 + 200 bytes); outer content: 3 + 3 + 203 + 3 = 212.
  const auto& bytes = writer.bytes();
  EXPECT_EQ(hex_of(std::span(bytes).first(9)), "30 81 d4 01 01 ff a3 81 cb");
  EXPECT_EQ(hex_of(std::span(bytes).last(3)), "01 01 00");

  BerReader reader(bytes);
  auto sequence = reader.read_constructed(ber_tag::sequence);
  ASSERT_TRUE(sequence);
  // The outer reader has already moved past the whole sequence, although nothing inside it has
  // been read yet; the content is read through the returned reader alone.
  EXPECT_TRUE(reader.at_end());
  // Peeking consumes nothing: the skip that follows still passes over this same boolean.
  EXPECT_EQ(sequence->peek_tag(), ber_tag::boolean);
  ASSERT_TRUE(sequence->skip());
  auto tagged = sequence->read_constructed(ber_tag::context_constructed(3));
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->read_octet_string(ber_tag::octet_string), std::string(200, 'v'));
  EXPECT_TRUE(tagged->at_end());
  // read_element gives the content without its header, so 01 01 00 yields the single octet 00.
  EXPECT_EQ(hex_of(*sequence->read_element(ber_tag::boolean)), "00");
  EXPECT_TRUE(sequence->at_end());
}

TEST(BerHeader, TellsCompleteFromCutShortFromMalformed) {
  using Status = HeaderParse::Status;
  struct Case {
    const char* input;
    Status status;
    std::size_t header_size;
    std::size_t content_length;
  };
  // Only the header is judged, so 04 7f is complete with none of its 127 content octets there. 30
  // 82 01 promises two length octets and has one, so more input could finish it. No further input
  // could mend the malformed rows: 3f announces a multi-byte tag and is refused from that one
  // octet, 80 is the indefinite length, and 85 asks for five length octets, which is refused even
  // though they spell 1.
  const Case cases[] = {
      {"", Status::NeedMore, 0, 0},
      {"30", Status::NeedMore, 0, 0},
      {"30 82 01", Status::NeedMore, 0, 0},
      {"30 00", Status::Complete, 2, 0},
      {"04 7f", Status::Complete, 2, 127},
      {"30 82 01 00", Status::Complete, 4, 256},
      {"30 84 ff ff ff ff", Status::Complete, 6, 0xffffffff},
      // Longer length forms than needed are valid BER and are sent by some servers.
      {"30 81 05", Status::Complete, 3, 5},
      {"30 84 00 00 00 05", Status::Complete, 6, 5},
      {"1f 01 00", Status::Malformed, 0, 0},
      {"3f", Status::Malformed, 0, 0},
      {"30 80", Status::Malformed, 0, 0},
      {"30 85 00 00 00 00 01", Status::Malformed, 0, 0},
      {"30 ff", Status::Malformed, 0, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_header(bytes_of(c.input));
    EXPECT_EQ(parsed.status, c.status) << c.input;
    // The zeros in the rows that are not complete are fillers and are not compared.
    if (c.status == Status::Complete) {
      EXPECT_EQ(parsed.header.header_size, c.header_size) << c.input;
      EXPECT_EQ(parsed.header.content_length, c.content_length) << c.input;
    }
    // A reason is given exactly when the header is malformed; input that is merely cut short has
    // none.
    EXPECT_EQ(parsed.status == Status::Malformed, !parsed.reason.empty()) << c.input;
  }
}

struct Refusal {
  const char* input;
  std::string_view reason;
};

// `read` refuses each input for its reason.
template <typename Read>
void expect_refusals(std::initializer_list<Refusal> refusals, const Read& read) {
  for (const Refusal& refusal : refusals) {
    const auto input = bytes_of(refusal.input);
    BerReader reader(input);
    const auto result = read(reader);
    // A failed assertion returns from this helper alone: the remaining inputs are skipped, while
    // the calling test carries on.
    ASSERT_FALSE(result) << refusal.input;
    EXPECT_EQ(result.error().reason, refusal.reason) << refusal.input;
  }
}

TEST(BerReader, RefusesElementsThatDoNotFitTheData) {
  // 04 05 'abcd' claims five content octets and has four. 02 01 00 is a sound element, but an
  // integer where an octet string was asked for.
  expect_refusals(
      {
          {"", "missing element"},
          {"04", "truncated element header"},
          {"04 05 'abcd'", "truncated element"},
          {"04 84 ff ff ff ff 'abcd'", "truncated element"},
          {"04 80 'ab' 00 00", "indefinite length"},
          {"1f 04 01 'a'", "multi-byte tag"},
          {"02 01 00", "unexpected tag"},
      },
      [](BerReader& reader) { return reader.read_octet_string(ber_tag::octet_string); });
}

TEST(BerReader, RefusesIntegersItCannotHold) {
  // Nine content octets, 00 and eight times ff, make 2^64 - 1, which is beyond a signed 64-bit
  // value. The last input has the content of a valid integer under another tag.
  expect_refusals(
      {
          {"02 00", "empty integer"},
          {"02 09 00 ff ff ff ff ff ff ff ff", "integer too large"},
          {"0a 01 05", "unexpected tag"},
      },
      [](BerReader& reader) { return reader.read_integer(ber_tag::integer); });
}

TEST(BerReader, CountsOnlyTheElementsThatArePresent) {
  struct Case {
    const char* input;
    std::size_t count;
  };
  // Elements are counted at the top level only: the octet string inside 30 03 adds nothing, so the
  // first input with content gives 3. Counting ends without an error at the first element that is
  // cut short or has a bad header, so 04 00 1f 00 gives 1.
  const Case cases[] = {{"", 0}, {"04 00 30 03 04 01 'a' 04 00", 3}, {"04 00 04 01 'a' 04 05 'ab'", 2}, {"04 00 1f 00", 1}};
  for (const auto& c : cases) {
    const auto input = bytes_of(c.input);
    EXPECT_EQ(BerReader(input).count_elements(), c.count) << c.input;
  }
}

TEST(BerReader, StopsAtTheNestingCap) {
  BerWriter writer;
  std::vector<BerWriter::Open> open;
  // The bound is inclusive, so this opens max_depth + 1 sequences, one more than the reader may
  // enter.
  for (unsigned i = 0; i <= BerReader::max_depth; ++i) open.push_back(writer.begin(ber_tag::sequence));
  writer.write_octet_string(ber_tag::octet_string, "deep");
  for (auto it = open.rbegin(); it != open.rend(); ++it) writer.end(*it);

  BerReader reader(writer.bytes());
  for (unsigned depth = 1; depth <= BerReader::max_depth; ++depth) {
    auto inner = reader.read_constructed(ber_tag::sequence);
    ASSERT_TRUE(inner) << depth;
    // Going on with the inner reader is what adds up the depth. The refusal below comes only if
    // each inner reader knows how deep it already is.
    reader = *inner;
  }
  const auto refused = reader.read_constructed(ber_tag::sequence);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "nesting too deep");
}

}  // namespace
}  // namespace directory::ldap

/*
 * Checks both directions of the LDAP wire format: requests are encoded and compared byte for byte,
 * and responses written out as bytes are decoded and compared field by field. Framing is tested by
 * itself, because it has to find where a message ends before there is enough of it to decode. The
 * bytes are BER, a tag, a length and then the content, written in hexadecimal with quoted text
 * standing for its own characters. Expected requests go through hex_of as well, so a mismatch
 * prints as two comparable hex strings.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_text.h"
#include "directory/ldap/protocol/messages.h"

namespace directory::ldap {
namespace {

using testing::bytes_of;
using testing::hex_of;

// Empty credentials go out as a zero-length octet string, 04 00, while absent ones leave the
// element out, so each enclosing length drops by two: 18 to 16, 13 to 11 and 0c to 0a. Message ID
// 300 is 0x012c and needs two content octets, hence 02 02 01 2c.
TEST(RequestEncoding, BindRequestTellsEmptyCredentialsFromAbsentOnes) {
  EXPECT_EQ(hex_of(encode_bind_request(1, {"", {"EXTERNAL", std::string()}})),
            hex_of(bytes_of("30 18 02 01 01 60 13 02 01 03 04 00 a3 0c 04 08 'EXTERNAL' 04 00")));
  EXPECT_EQ(hex_of(encode_bind_request(1, {"", {"EXTERNAL", std::nullopt}})),
            hex_of(bytes_of("30 16 02 01 01 60 11 02 01 03 04 00 a3 0a 04 08 'EXTERNAL'")));
  EXPECT_EQ(hex_of(encode_bind_request(300, {"cn=x", {"EXTERNAL", "abc"}})),
            hex_of(bytes_of("30 20 02 02 01 2c 60 1a 02 01 03 04 04 'cn=x' a3 0f 04 08 'EXTERNAL' 04 03 'abc'")));
}

// The name travels under tag 80 and the value under 81. Each length counts the headers nested in
// it: the 23 characters of the first name plus their two-byte header make 19 in hexadecimal, and
// another two-byte header plus three bytes of message ID make 1e.
TEST(RequestEncoding, ExtendedRequestLeavesOutAnAbsentValue) {
  EXPECT_EQ(hex_of(encode_extended_request(2, {"1.3.6.1.4.1.4203.1.11.3", std::nullopt})),
            hex_of(bytes_of("30 1e 02 01 02 77 19 80 17 '1.3.6.1.4.1.4203.1.11.3'")));
  EXPECT_EQ(hex_of(encode_extended_request(2, {"1.2", "v"})),
            hex_of(bytes_of("30 0d 02 01 02 77 08 80 03 '1.2' 81 01 'v'")));
}

// After the scope come alias dereferencing, size limit, time limit and the types-only flag, all
// zero; a zero limit means no limit in LDAP. An equality filter is encoded under a3 with the
// attribute and the value as separate strings.
TEST(RequestEncoding, SearchRequestCarriesNoLimitsAndTheEncodedFilter) {
  const auto one_level = encode_search_request(5, {"dc=x", SearchScope::SingleLevel, "(objectClass=person)", {"cn", "uid"}});
  ASSERT_TRUE(one_level);
  EXPECT_EQ(hex_of(*one_level),
            hex_of(bytes_of("30 3c 02 01 05 63 37 04 04 'dc=x' 0a 01 01 0a 01 00 02 01 00 02 01 00 01 01 00"
                            " a3 15 04 0b 'objectClass' 04 06 'person' 30 09 04 02 'cn' 04 03 'uid'")));

  // A presence filter is just the attribute name under 87. The empty attribute list must still
  // appear, as 30 00, since the field is not optional in the request.
  const auto subtree = encode_search_request(5, {"", SearchScope::WholeSubtree, "(cn=*)", {}});
  ASSERT_TRUE(subtree);
  EXPECT_EQ(hex_of(*subtree), hex_of(bytes_of("30 1c 02 01 05 63 17 04 00 0a 01 02 0a 01 00 02 01 00 02 01 00 01 01 00"
                                              " 87 02 'cn' 30 00")));

  // A filter without its parentheses is refused, so encoding a search can fail where the other two
  // encoders return their bytes directly.
  EXPECT_FALSE(encode_search_request(5, {"dc=x", SearchScope::BaseObject, "objectClass=person", {}}));
}

// The size covers header and content, and is known as soon as the length field is complete, even
// if the content is still to come: 30 05 gives 2 + 5 = 7 with only two content bytes present.
// Until then it stays 0, as for 30 82 01, where one of two length octets is missing.
TEST(MessageFraming, LooksOnlyAtTheHeader) {
  using Status = MessageFrame::Status;
  struct Case {
    const char* input;
    Status status;
    std::size_t size;
  };
  // A wrong first byte is refused at once, without waiting for a length. Of the length forms, 80
  // (indefinite) and 85 (five octets) are refused, the latter even though its value is only 3.
  // Bytes after a complete message do not count towards its size.
  const Case cases[] = {
      {"", Status::NeedMore, 0},
      {"30", Status::NeedMore, 0},
      {"30 82 01", Status::NeedMore, 0},
      {"30 05 02 01", Status::NeedMore, 7},
      {"30 84 ff ff ff ff 00", Status::NeedMore, std::size_t{0xffffffff} + 6},
      {"30 03 02 01 01", Status::Complete, 5},
      {"30 03 02 01 01 30 03", Status::Complete, 5},
      {"30 84 00 00 00 03 02 01 01", Status::Complete, 9},
      // Only the header is looked at: a bad body is the decoder's to find.
      {"30 02 ff ff", Status::Complete, 4},
      {"04 00", Status::Malformed, 0},
      {"31", Status::Malformed, 0},
      {"30 80 02 01 01 00 00", Status::Malformed, 0},
      {"30 85 00 00 00 00 03", Status::Malformed, 0},
  };
  for (const auto& c : cases) {
    const auto frame = frame_message(bytes_of(c.input));
    EXPECT_EQ(frame.status, c.status) << c.input;
    EXPECT_EQ(frame.size, c.size) << c.input;
    // A reason is given exactly when the frame is malformed, never with the other two statuses.
    EXPECT_EQ(frame.status == Status::Malformed, !frame.reason.empty()) << c.input;
  }
}

// A failed decode is recorded but does not stop the test, which goes on with a default message;
// std::get for an alternative that message does not hold then throws. The input bytes die on
// return, so the message has to own its text.
ResponseMessage decoded(const char* text) {
  const auto bytes = bytes_of(text);
  auto message = decode_response(bytes);
  if (!message) ADD_FAILURE() << text << ": " << message.error().reason;
  return message ? std::move(*message) : ResponseMessage{};
}

TEST(ResponseDecoding, BindResponse) {
  const auto plain = decoded("30 0c 02 01 01 61 07 0a 01 00 04 00 04 00");
  EXPECT_EQ(plain.message_id, 1);
  const auto& bind = std::get<BindResponse>(plain.op);
  EXPECT_TRUE(bind.result.is_success());
  EXPECT_EQ(bind.result.matched_dn, "");
  EXPECT_EQ(bind.server_sasl_credentials, std::nullopt);

  // The a3 element between the diagnostic message and the credentials is a referral; the decoder
  // has to step over it to reach the credentials under 87.
  const auto in_progress =
      decoded("30 21 02 01 07 61 1c 0a 01 0e 04 00 04 04 'more' a3 0a 04 08 'ldap://x' 87 03 'abc'");
  EXPECT_EQ(in_progress.message_id, 7);
  const auto& sasl = std::get<BindResponse>(in_progress.op);
  EXPECT_EQ(sasl.result.code, 14u);
  EXPECT_EQ(sasl.result.diagnostic_message, "more");
  EXPECT_EQ(sasl.server_sasl_credentials, "abc");
}

// Name and value are both optional and told apart by tag alone, 8a for the name and 8b for the
// value, so either can come without the other. The notice has message ID 0 because it answers no
// request.
TEST(ResponseDecoding, ExtendedResponseAndTheNoticeOfDisconnection) {
  const auto who_am_i = decoded("30 24 02 01 02 78 1f 0a 01 00 04 00 04 00 8b 16 'dn:uid=jdoe,dc=example'");
  const auto& answer = std::get<ExtendedResponse>(who_am_i.op);
  EXPECT_TRUE(answer.result.is_success());
  EXPECT_EQ(answer.name, std::nullopt);
  EXPECT_EQ(answer.value, "dn:uid=jdoe,dc=example");

  const auto notice = decoded("30 27 02 01 00 78 22 0a 01 34 04 00 04 03 'bye' 8a 16 '1.3.6.1.4.1.1466.20036'");
  EXPECT_EQ(notice.message_id, 0);
  const auto& disconnection = std::get<ExtendedResponse>(notice.op);
  EXPECT_EQ(disconnection.result.code, 52u);
  EXPECT_EQ(disconnection.result.diagnostic_message, "bye");
  EXPECT_EQ(disconnection.name, notice_of_disconnection_oid);
  EXPECT_EQ(disconnection.value, std::nullopt);
}

// The bytes ff fe are not valid UTF-8 and must come through unchanged. An attribute with an empty
// value set is kept, with no values, rather than dropped.
TEST(ResponseDecoding, SearchResultEntryKeepsValuesAsBytes) {
  const auto message = decoded(
      "30 3e 02 01 03 64 39 04 0a 'uid=a,dc=x' 30 2b"
      " 30 0c 04 02 'cn' 31 06 04 01 'A' 04 01 'B'"
      " 30 11 04 09 'jpegPhoto' 31 04 04 02 ff fe"
      " 30 08 04 04 'mail' 31 00");
  EXPECT_EQ(message.message_id, 3);
  const auto& entry = std::get<SearchResultEntry>(message.op);
  EXPECT_EQ(entry.dn, "uid=a,dc=x");
  ASSERT_EQ(entry.attributes.size(), 3u);
  EXPECT_EQ(entry.attributes[0].description, "cn");
  EXPECT_EQ(entry.attributes[0].values, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(entry.attributes[1].description, "jpegPhoto");
  EXPECT_EQ(entry.attributes[1].values, (std::vector<std::string>{"\xff\xfe"}));
  EXPECT_EQ(entry.attributes[2].description, "mail");
  EXPECT_TRUE(entry.attributes[2].values.empty());
}

TEST(ResponseDecoding, ReferenceDoneAndIntermediate) {
  const auto reference = decoded("30 19 02 01 03 73 14 04 08 'ldap://a' 04 08 'ldap://b'");
  EXPECT_EQ(std::get<SearchResultReference>(reference.op).uris, (std::vector<std::string>{"ldap://a", "ldap://b"}));

  const auto done = decoded("30 12 02 01 03 65 0d 0a 01 20 04 04 'dc=x' 04 02 'no'");
  const auto& result = std::get<SearchResultDone>(done.op).result;
  EXPECT_EQ(result.code, 32u);
  EXPECT_EQ(result.matched_dn, "dc=x");
  EXPECT_EQ(result.diagnostic_message, "no");

  const auto intermediate = decoded("30 0a 02 01 03 79 05 80 03 '1.2'");
  EXPECT_EQ(std::get<IntermediateResponse>(intermediate.op).name, "1.2");
  EXPECT_EQ(std::get<IntermediateResponse>(intermediate.op).value, std::nullopt);
}

// Controls follow the operation under a0 and are passed over. The second message spells small
// lengths in four octets, 00 00 00 13 for 19, and carries the largest message ID LDAP allows,
// 2147483647.
TEST(ResponseDecoding, SkipsControlsAndReadsLongLengthForms) {
  const auto with_controls = decoded("30 15 02 01 03 65 07 0a 01 00 04 00 04 00 a0 07 30 05 04 03 '1.2'");
  EXPECT_TRUE(std::get<SearchResultDone>(with_controls.op).result.is_success());

  const auto long_lengths = decoded("30 84 00 00 00 13 02 04 7f ff ff ff 61 84 00 00 00 07 0a 01 31 04 00 04 00");
  EXPECT_EQ(long_lengths.message_id, 2147483647);
  EXPECT_EQ(std::get<BindResponse>(long_lengths.op).result.code, 49u);
}

// The part before the colon names the element being read when decoding failed. A BindResponse of
// length 08 inside a message of 0c runs one byte past its parent, since 3 + 2 + 8 is 13 and not
// 12. The octet ff is -1 as a BER integer, so it is out of range both as message ID and as result
// code. In the last case the name comes after the value, and the fixed order makes it a trailing
// element.
TEST(ResponseDecoding, RefusesWhatIsNotAResponseWeKnow) {
  struct Case {
    const char* input;
    const char* reason;
  };
  const Case cases[] = {
      {"", "LDAPMessage: missing element"},
      {"04 00", "LDAPMessage: unexpected tag"},
      {"30 03 02 01 01", "LDAPMessage: no protocol operation"},
      {"30 0c 02 01 01 69 07 0a 01 00 04 00 04 00", "LDAPMessage: unknown protocol operation 0x69"},
      {"30 0c 02 01 01 61 07 0a 01 00 04 00 04 00 00", "LDAPMessage: trailing data after the message"},
      {"30 0e 02 01 01 61 07 0a 01 00 04 00 04 00 04 00", "LDAPMessage: trailing data inside the message"},
      {"30 0c 02 01 ff 61 07 0a 01 00 04 00 04 00", "LDAPMessage: message ID out of range"},
      {"30 0c 02 01 01 61 08 0a 01 00 04 00 04 00", "BindResponse: truncated element"},
      {"30 0e 02 01 01 61 09 0a 01 00 04 00 04 00 04 00", "BindResponse: unexpected trailing element"},
      {"30 0c 02 01 01 61 07 02 01 00 04 00 04 00", "BindResponse: unexpected tag"},
      {"30 0c 02 01 01 65 07 0a 01 ff 04 00 04 00", "SearchResultDone: result code out of range"},
      {"30 05 02 01 01 73 00", "SearchResultReference: no URI"},
      {"30 13 02 01 01 64 0e 04 00 30 0a 30 08 04 01 'a' 31 03 02 01 00", "SearchResultEntry: unexpected tag"},
      {"30 0a 02 01 03 79 05 81 01 'v' 80 00", "IntermediateResponse: unexpected trailing element"},
  };
  for (const auto& c : cases) {
    const auto bytes = bytes_of(c.input);
    const auto message = decode_response(bytes);
    // This has to be fatal, because the next line reads the error, which exists only if decoding
    // failed.
    ASSERT_FALSE(message) << c.input;
    EXPECT_EQ(message.error().reason, c.reason) << c.input;
  }
  EXPECT_EQ(display_text(DecodeError{"LDAPMessage: no protocol operation"}),
            "malformed LDAP message: LDAPMessage: no protocol operation");
}

}  // namespace
}  // namespace directory::ldap

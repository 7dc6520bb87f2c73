// Feeds a byte stream to the message reader in chunks of arbitrary sizes. Every message it hands
// out must be exactly what framing the whole stream at once cuts out at the same place; it must
// fail only where that framing finds a malformed header or a message over the limit, and stop
// without a failure only before a message that the stream does not hold whole.
//
// Input: a byte choosing the limit, a byte seeding the chunk sizes, then the stream, in which
// fe n v stands for n * 256 copies of v, so that messages can outgrow the buffer's normal size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "directory/ldap/protocol/message_reader.h"
#include "directory/ldap/protocol/messages.h"

namespace {

using namespace directory::ldap;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

std::vector<std::byte> stream_of(std::span<const std::uint8_t> input) {
  std::vector<std::byte> stream;
  for (std::size_t index = 0; index < input.size(); ++index) {
    if (input[index] == 0xfe && index + 2 < input.size()) {
      stream.insert(stream.end(), std::size_t{input[index + 1]} * 256, static_cast<std::byte>(input[index + 2]));
      index += 2;
    } else {
      stream.push_back(static_cast<std::byte>(input[index]));
    }
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = data[0] == 0xff ? SIZE_MAX : std::size_t{data[0]} * 512 + 1;
  std::uint32_t seed = data[1] | 0x100u;
  const std::vector<std::byte> stream = stream_of(std::span(data + 2, size - 2));
  const std::span<const std::byte> whole(stream);

  MessageReader reader(limit);
  std::size_t delivered = 0;  // bytes of the stream given to the reader
  std::size_t taken = 0;      // bytes of the stream handed out as messages
  while (delivered < whole.size()) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    const std::span<std::byte> room = reader.read_space();
    require(room.size() >= MessageReader::min_read);
    const std::size_t chunk = std::min({room.size(), whole.size() - delivered, std::size_t{1} + seed % 70000});
    std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(delivered), chunk, room.begin());
    reader.received(chunk);
    delivered += chunk;
    for (;;) {
      const MessageFrame expected = frame_message(whole.subspan(taken, delivered - taken));
      const auto message = reader.next_message();
      if (!message) {
        require(expected.status == MessageFrame::Status::Malformed || expected.size > limit);
        return 0;
      }
      if (!*message) {
        require(expected.status == MessageFrame::Status::NeedMore && expected.size <= limit);
        break;
      }
      require(expected.status == MessageFrame::Status::Complete && expected.size <= limit);
      require(std::ranges::equal(**message, whole.subspan(taken, expected.size)));
      taken += expected.size;
    }
  }
  require(frame_message(whole.subspan(taken)).status == MessageFrame::Status::NeedMore);
  return 0;
}

// Feeds arbitrary bytes to the response framing and decoding, both as one message and as a
// receive buffer from which every whole message is cut out and decoded in turn.
#include <cstddef>
#include <cstdint>
#include <span>

#include "directory/ldap/protocol/messages.h"

using directory::ldap::decode_response;
using directory::ldap::frame_message;
using directory::ldap::MessageFrame;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::byte> buffer(reinterpret_cast<const std::byte*>(data), size);
  (void)decode_response(buffer);

  while (true) {
    const MessageFrame frame = frame_message(buffer);
    if (frame.status != MessageFrame::Status::Complete) break;
    if (frame.size == 0 || frame.size > buffer.size()) __builtin_trap();
    // One byte less of the same message must never look whole.
    if (frame_message(buffer.first(frame.size - 1)).status != MessageFrame::Status::NeedMore) __builtin_trap();
    (void)decode_response(buffer.first(frame.size));
    buffer = buffer.subspan(frame.size);
  }
  return 0;
}

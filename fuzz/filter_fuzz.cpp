// Parses arbitrary text as a search filter; whatever is accepted must encode to exactly one
// well-formed BER element, and must fit into a search request.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "directory/ldap/protocol/ber_reader.h"
#include "directory/ldap/protocol/filter.h"
#include "directory/ldap/protocol/messages.h"

namespace {

using directory::ldap::HeaderParse;

// Walks the element at the start of `data` and everything constructed inside it; returns its
// size, or 0 when it is not well formed.
std::size_t walk(std::span<const std::byte> data) {
  const HeaderParse parsed = directory::ldap::parse_header(data);
  if (parsed.status != HeaderParse::Status::Complete) return 0;
  const auto& header = parsed.header;
  if (header.content_length > data.size() - header.header_size) return 0;
  auto content = data.subspan(header.header_size, header.content_length);
  if ((header.tag & 0x20) != 0) {
    while (!content.empty()) {
      const std::size_t inner = walk(content);
      if (inner == 0) return 0;
      content = content.subspan(inner);
    }
  }
  return header.header_size + header.content_length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  directory::ldap::BerWriter writer;
  if (!directory::ldap::write_filter(writer, text)) return 0;
  if (walk(writer.bytes()) != writer.bytes().size()) __builtin_trap();

  const auto request = directory::ldap::encode_search_request(
      1, {"dc=example", directory::ldap::SearchScope::WholeSubtree, std::string(text), {"cn"}});
  if (!request || walk(*request) != request->size()) __builtin_trap();
  return 0;
}

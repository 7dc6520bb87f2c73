#include "directory/session/base_dn.h"

namespace directory {
namespace {

constexpr std::string_view unit_start = ",ou=";

bool is_lower_ascii_letter(char c) { return c >= 'a' && c <= 'z'; }

// The end (one past the closing comma) of a unit component starting at `start`, or npos.
std::size_t unit_component_end(std::string_view text, std::size_t start) {
  if (!text.substr(start).starts_with(unit_start)) {
    return std::string_view::npos;
  }
  std::size_t position = start + unit_start.size();
  const std::size_t letters_start = position;
  while (position < text.size() && is_lower_ascii_letter(text[position])) {
    ++position;
  }
  if (position == letters_start || position == text.size() || text[position] != ',') {
    return std::string_view::npos;
  }
  return position + 1;
}

}  // namespace

std::string derive_base_dn(std::string_view identity) {
  // The prefix that goes is "anything but a line feed" followed by the component, so only
  // components that start before the first line feed count. A later start always ends later,
  // hence the last start that forms a component marks the longest prefix.
  const std::string_view searchable = identity.substr(0, identity.find('\n'));
  for (std::size_t start = searchable.rfind(','); start != std::string_view::npos;
       start = start == 0 ? std::string_view::npos : searchable.rfind(',', start - 1)) {
    const std::size_t end = unit_component_end(identity, start);
    if (end != std::string_view::npos) {
      return std::string(identity.substr(end));
    }
  }
  return std::string(identity);
}

}  // namespace directory

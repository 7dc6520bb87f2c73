// parse_dn on arbitrary bytes: it must never crash, its report must stay small, and a DN whose
// text form is unambiguous must parse back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "directory/dn.h"
#include "directory/utf8_text.h"

namespace {

// dn_to_text writes UTF-8 values without escaping, so a value holding a character that the
// string form reserves, or one starting with "#" (read back as hex), comes back different or
// not at all. Every other DN must survive the round trip: non-UTF-8 values are written as hex,
// descriptors as stored, and numeric OIDs as the arcs they were parsed from.
bool has_unambiguous_text_form(const directory::ParsedDn& dn) {
  for (const directory::Rdn& rdn : dn.rdns) {
    for (const directory::Component& component : rdn) {
      const std::string& value = component.value;
      if (!directory::is_valid_utf8(value)) {
        continue;
      }
      if (value.starts_with('#') || value.find_first_of(",+\"\\<>;") != std::string::npos) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = directory::parse_dn(text);
  if (!parsed) {
    for (const directory::DnParseProblem& problem : parsed.error().problems) {
      if (problem.offset > size || problem.length > size - problem.offset) {
        std::abort();
      }
    }
    // A window of the text, not the whole of it.
    if (parsed.error().problems.size() != 1 || display_text(parsed.error()).size() > 1024) {
      std::abort();
    }
    return 0;
  }
  static_cast<void>(directory::diagnostic_rendering(*parsed));
  const std::string written = directory::dn_to_text(*parsed);
  if (has_unambiguous_text_form(*parsed)) {
    const auto reparsed = directory::parse_dn(written);
    if (!reparsed || *reparsed != *parsed) {
      std::abort();
    }
  }
  return 0;
}

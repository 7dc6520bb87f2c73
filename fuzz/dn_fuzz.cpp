// parse_dn on arbitrary bytes: it must never crash, its report must stay small, what dn_to_text
// writes must be UTF-8 (it goes into JSON), and a DN whose text form is unambiguous must parse
// back to the same RDNs, attribute types and value bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "directory/dn.h"
#include "directory/utf8.h"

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
    // A window of the text, not the whole of it, and text that a log line can carry.
    const std::string report = display_text(parsed.error());
    if (parsed.error().problems.size() != 1 || report.size() > 1024 || !directory::is_valid_utf8(report)) {
      std::abort();
    }
    return 0;
  }
  // Only UTF-8 text is a DN, so whatever was accepted is UTF-8.
  if (!directory::is_valid_utf8(text)) {
    std::abort();
  }
  if (!directory::is_valid_utf8(directory::diagnostic_rendering(*parsed))) {
    std::abort();
  }
  const std::string written = directory::dn_to_text(*parsed);
  if (!directory::is_valid_utf8(written)) {
    std::abort();
  }
  if (has_unambiguous_text_form(*parsed)) {
    const auto reparsed = directory::parse_dn(written);
    // ParsedDn compares RDN by RDN, component by component: types and value bytes.
    if (!reparsed || *reparsed != *parsed) {
      std::abort();
    }
  }
  return 0;
}

// parse_dn on arbitrary bytes: it must never crash, its report must stay small, what dn_to_text
// writes must be UTF-8 (it goes into JSON), and every DN it accepts must come back from the text
// that dn_to_text writes with the same RDNs, attribute types and value bytes: that text is what
// users hand to other tools to name the entry again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "directory/search/dn.h"
#include "directory/support/utf8.h"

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
  const auto reparsed = directory::parse_dn(written);
  // ParsedDn compares RDN by RDN, component by component: types and value bytes.
  if (!reparsed || *reparsed != *parsed) {
    std::abort();
  }
  return 0;
}

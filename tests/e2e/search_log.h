// What a directory server's log says about the searches it answered.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace e2e {

// The base searches of `dn` in `log` from `offset` on. slapd and 389 both log a search as
// SRCH base="<dn>" scope=<n>, with the base as the client sent it.
inline std::size_t base_searches(std::string_view log, std::size_t offset, std::string_view dn) {
  const std::string needle = "SRCH base=\"" + std::string(dn) + "\" scope=0 ";
  std::size_t count = 0;
  for (auto at = log.find(needle, offset); at != std::string_view::npos; at = log.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace e2e

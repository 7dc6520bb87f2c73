// The LDIF that fills a scenario's database.
#pragma once

#include <string>
#include <string_view>

namespace testbed::detail {

inline constexpr std::string_view kBasePlaceholder = "{base}";

// `ldif` with every "{base}" replaced by `suffix`.
std::string substitute_base(std::string_view ldif, std::string_view suffix);

// The suffix entry (its class chosen by the first component: dc, o or ou), ou=people and the person
// uid=reader,ou=people,<suffix>, whom the scenario's client certificate stands for.
std::string reader_skeleton(std::string_view suffix);

}  // namespace testbed::detail

// The start of a person's JSON object, the same in both programs' documents.
#pragma once

#include <string>
#include <string_view>

namespace directory {

// Appends `{"dn":…,"display_name":…,"uid":…` and leaves the object open for the fields that
// follow. The texts must be UTF-8.
void append_person_identity(std::string& out, std::string_view dn, std::string_view display_name,
                            std::string_view uid);

}  // namespace directory

/*
 * Appends an opening brace and three fields with escaped values; the caller adds further fields,
 * each with its leading comma, and the closing brace.
 */
#include "directory/frame/person_json.h"

#include "directory/support/json_text.h"

namespace directory {

void append_person_identity(std::string& out, std::string_view dn, std::string_view display_name,
                            std::string_view uid) {
  out += R"({"dn":)";
  append_json_string(out, dn);
  out += R"(,"display_name":)";
  append_json_string(out, display_name);
  out += R"(,"uid":)";
  append_json_string(out, uid);
}

}  // namespace directory

// The compact JSON text of a document, as both programs print it.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace directory {

struct JsonError {
  std::string description;
};
std::string display_text(const JsonError& error);

// No whitespace; quote, backslash and control bytes escaped, everything else (the slash, DEL and
// non-ASCII UTF-8) written as it is. Text that is not UTF-8 is an error, not a guess.
std::expected<std::string, JsonError> serialize_document(const nlohmann::ordered_json& document);

}  // namespace directory

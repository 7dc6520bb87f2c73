/*
 * Serializes a JSON tree and turns the library's exception into an error value.
 */
#include "directory/json_document.h"

namespace directory {

std::string display_text(const JsonError& error) { return error.description; }

std::expected<std::string, JsonError> serialize_document(const nlohmann::ordered_json& document) {
  try {
    // Indent -1 keeps everything on one line; strict throws on invalid UTF-8.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& error) {
    return std::unexpected(JsonError{error.what()});
  }
}

}  // namespace directory

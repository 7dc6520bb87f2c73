/*
 * Reads a file whole and lets its content through only when all of it is UTF-8. Either failure
 * becomes one error carrying step, path and description, from which display_text words the
 * message.
 */
#include "directory/settings/read_config_file.h"

#include <utility>

#include "directory/support/utf8.h"

namespace directory {
namespace {

ConfigFileError file_error(FileReadError::Step step, const std::filesystem::path& path, std::string description) {
  return {step, path.native(), std::move(description)};
}

}  // namespace

std::string display_text(const ConfigFileError& error) {
  return file_failure_text(error.step, error.path, error.description);
}

std::expected<std::string, ConfigFileError> read_config_file(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (!content) {
    return std::unexpected(file_error(content.error().step, path, display_text(content.error())));
  }
  // The bytes have been read by now, so bad encoding counts as a Read failure and shows as "failed
  // to read from file".
  if (!is_valid_utf8(*content)) {
    return std::unexpected(file_error(FileReadError::Step::Read, path, "stream did not contain valid UTF-8"));
  }
  return std::move(*content);
}

}  // namespace directory

#include "directory/settings/read_config_file.h"

#include <utility>

#include "directory/support/read_whole_file.h"
#include "directory/support/utf8.h"

namespace directory {
namespace {

ConfigFileError file_error(ConfigFileError::Kind kind, const std::filesystem::path& path, std::string description) {
  return {kind, replace_invalid_utf8(path.native()), std::move(description)};
}

}  // namespace

std::string display_text(const ConfigFileError& error) {
  const auto step = error.kind == ConfigFileError::Kind::Open ? FileReadError::Step::Open : FileReadError::Step::Read;
  return file_failure_text(step, error.path, error.description);
}

std::expected<std::string, ConfigFileError> read_config_file(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (!content) {
    const auto kind = content.error().step == FileReadError::Step::Open ? ConfigFileError::Kind::Open
                                                                        : ConfigFileError::Kind::Read;
    return std::unexpected(file_error(kind, path, display_text(content.error())));
  }
  if (!is_valid_utf8(*content)) {
    return std::unexpected(
        file_error(ConfigFileError::Kind::Read, path, "stream did not contain valid UTF-8"));
  }
  return std::move(*content);
}

}  // namespace directory

// Reading a configuration file whole, as UTF-8 text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "directory/support/read_whole_file.h"

namespace directory {

struct ConfigFileError {
  FileReadError::Step step;
  std::string path;         // as the system has it; shown with U+FFFD for bytes that are not UTF-8
  std::string description;  // the system's text, or the complaint about the content's encoding
};
// "failed to open file `{}`: {}" or "failed to read from file `{}`: {}".
std::string display_text(const ConfigFileError& error);

std::expected<std::string, ConfigFileError> read_config_file(const std::filesystem::path& path);

}  // namespace directory

// The user's home directory, where the personal OpenLDAP client configuration lives.
#pragma once

#include <filesystem>
#include <optional>

namespace directory {

// HOME when it is set and not empty, else the password database's entry for the real user id.
// None when the lookup fails or yields an empty directory.
std::optional<std::filesystem::path> home_directory();

}  // namespace directory

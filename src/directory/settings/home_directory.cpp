/*
 * Finds the home directory from the environment first and from the password database second. An
 * empty value from either source counts as none, and neither path is checked for existing on disk.
 */
#include "directory/settings/home_directory.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace directory {
namespace {

std::optional<std::filesystem::path> password_database_home() {
  const long suggested_size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 where no limit is known, so the buffer then starts at 1024 bytes and doubles
  // to 2048, 4096 and on while getpwuid_r answers ERANGE.
  std::vector<char> buffer(suggested_size > 0 ? static_cast<std::size_t>(suggested_size) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int status = 0;
  // The suggested size is only a hint; an entry with long fields needs more.
  while ((status = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path{found->pw_dir};
}

}  // namespace

std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path{home};
  }
  return password_database_home();
}

}  // namespace directory

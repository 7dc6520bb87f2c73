// Small file helpers and the temporary directories every part of the test bed works in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace testbed {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// A Unix socket bound at `path` and closed again: the path has a status, but opening it fails,
// also for root.
void make_socket_file(const std::filesystem::path& path);

// A fresh directory below the system's temporary directory, removed with everything in it when the
// object is destroyed. Only the process that made it removes it, so a forked child that exits
// through the normal path leaves it alone.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "testbed");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes `content` to the file `name` in the directory (or at `name` itself when it is
  // absolute), making its parent folders, and returns its path.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view content) const;

 private:
  std::filesystem::path path_;
  pid_t owner_;
};

}  // namespace testbed

/*
 * Reads and writes whole files, creates socket files and manages temporary directories, throwing
 * when a step fails so that a fixture need not check results. TempDir makes its directory in the
 * constructor and removes it in the destructor, with path_ and owner_ deciding whether an object
 * still has something to remove.
 */
#include "testbed/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "testbed/failure.h"

namespace testbed {

void throw_system_failure(const std::string& what) {
  // Copied first, because building the message may change errno.
  const int error = errno;
  throw Failure(what + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw Failure("cannot open " + path.string());
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so the check has to follow it to notice a write that fails only
  // then.
  out.close();
  if (!out) {
    throw Failure("cannot write " + path.string());
  }
}

void make_socket_file(const std::filesystem::path& path) {
  sockaddr_un address{};
  // An equal size is refused too, which leaves room for the terminating null.
  if (path.native().size() >= sizeof address.sun_path) {
    throw Failure("socket path too long: " + path.string());
  }
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    throw_system_failure("socket");
  }
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  const int bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Saved because close may overwrite the errno that explains the failed bind.
  const int bind_error = errno;
  ::close(socket);
  if (bound != 0) {
    errno = bind_error;
    throw_system_failure("bind " + path.string());
  }
}

TempDir::TempDir(std::string_view prefix) : owner_(getpid()) {
  const std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  // mkdtemp replaces the X characters in place and needs a writable, null-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw_system_failure("mkdtemp " + pattern);
  }
  path_ = buffer.data();
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), owner_(other.owner_) {
  // A moved-from path has no specified content. Emptying it makes the old object's destructor do
  // nothing, so the directory lives on with the new owner.
  other.path_.clear();
}

TempDir::~TempDir() {
  if (path_.empty() || getpid() != owner_) {
    return;
  }
  // The overload with an error code reports a failed removal without throwing, which a destructor
  // must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& name, std::string_view content) const {
  const std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  write_file(file, content);
  return file;
}

}  // namespace testbed

/*
 * Checks read_config_file() through text: outcome() puts content and errors into one string under
 * different prefixes, so a single comparison covers both success or failure and the full message.
 * The files live in a fresh TempDir, whose path the expected messages repeat.
 */
#include "directory/settings/read_config_file.h"

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testbed/files.h"
#include "testbed/forked_child.h"

namespace directory {
namespace {

std::string outcome(const std::expected<std::string, ConfigFileError>& read) {
  return read ? "content: " + *read : "error: " + display_text(read.error());
}

TEST(ReadConfigFile, GivesTheBytesUnchanged) {
  const testbed::TempDir directory;
  // Mixed line ends, a two-byte character, an empty line and trailing blanks without a final
  // newline: trimming or converting any of them would show.
  const std::string content = "URI ldap://x\r\n# caf\xC3\xA9\n\nTLS_KEY k  ";
  const auto file = directory.write("ldap.conf", content);
  EXPECT_EQ(outcome(read_config_file(file)), "content: " + content);
}

TEST(ReadConfigFile, NamesTheFileAndTheCause) {
  const testbed::TempDir directory;
  // 0xE9 opens a three-byte UTF-8 sequence, but a newline follows, so the file opens and only its
  // content is refused.
  const auto not_utf8 = directory.write("latin1", "TLS_KEY caf\xE9\n");
  const auto missing = directory.path() / "missing";
  // 0xFF occurs nowhere in UTF-8, so the expected message shows U+FFFD in its place.
  const auto bad_name = directory.path() / "bad\xFFname";
  std::filesystem::create_directory(directory.path() / "a-directory");

  // A socket has a status but cannot be opened, also by root: it is no file to read.
  const auto socket_path = directory.path() / "socket";
  testbed::make_socket_file(socket_path);

  const std::string base = directory.path().string();
  struct Case {
    std::filesystem::path path;
    std::string text;
  };
  const Case cases[] = {
      {missing, "error: failed to open file `" + base + "/missing`: No such file or directory (os error 2)"},
      {bad_name, "error: failed to open file `" + base + "/bad\uFFFDname`: No such file or directory (os error 2)"},
      {socket_path, "error: failed to open file `" + base + "/socket`: not a regular file"},
      {directory.path() / "a-directory",
       "error: failed to read from file `" + base + "/a-directory`: Is a directory (os error 21)"},
      {not_utf8, "error: failed to read from file `" + base + "/latin1`: stream did not contain valid UTF-8"},
  };
  for (const auto& [path, text] : cases) {
    EXPECT_EQ(outcome(read_config_file(path)), text);
  }
}

TEST(ReadConfigFile, ReportsAFileWithoutReadPermission) {
  const testbed::TempDir directory;
  const auto file = directory.write(".ldaprc", "TLS_KEY k\n");
  // Another user needs the execute bit to pass through the directory. Without it the open would
  // fail with the same error 13, and the file's own mode would go untested.
  std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_exec);
  std::filesystem::permissions(file, std::filesystem::perms::none);

  // Root is not held back by mode bits, so under root the child runs as nobody.
  const auto run =
      testbed::run_forked_for_text([&] { return outcome(read_config_file(file)); },
                                   {.user_id = geteuid() == 0 ? std::optional{testbed::nobody_user_id} : std::nullopt});
  EXPECT_EQ(run.result, "error: failed to open file `" + file.string() + "`: Permission denied (os error 13)");
}

}  // namespace
}  // namespace directory

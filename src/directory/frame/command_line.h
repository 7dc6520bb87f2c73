// What a program's arguments ask of it: its usual run, the usage text or the version. Only
// the two long options are known; everything else, short forms and "--" included, is refused.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace directory {

enum class CommandLineRequest { Run, ShowHelp, ShowVersion };

struct UnexpectedArgument {
  std::string argument;
};

// "unexpected argument 'ARG'".
std::string display_text(const UnexpectedArgument& error);

// `arguments` is the argument vector as the program received it: the first element names the
// program and is skipped; an empty vector holds no arguments. The first argument decides,
// whatever follows it.
std::expected<CommandLineRequest, UnexpectedArgument> read_command_line(std::span<const char* const> arguments);

// The version of the project, one for both programs, as the build sets it.
std::string_view project_version();

// The usage text of `program`: its synopsis, `description` (what the program prints), then
// what both programs share: configuration, environment, exit statuses, the man page.
std::string usage_text(std::string_view program, std::string_view description);

struct CommandLine {
  std::string_view description;  // for the usage text
  std::span<const char* const> arguments;
};

// Prints the usage text or the version, or refuses an unexpected argument on standard error,
// and gives the exit status; nothing when the program is to run. A failed write is a fatal stop.
std::optional<int> answer_command_line(std::string_view program, const CommandLine& command_line);

}  // namespace directory

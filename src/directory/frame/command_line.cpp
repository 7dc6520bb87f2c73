/*
 * Decides from the first argument whether a program runs or only answers its command line.
 * `read_command_line` turns the arguments into a request or an error, and `answer_command_line`
 * acts on it, printing the text or the refusal and choosing the exit status. An empty optional is
 * the signal for `run_frame` to carry on with the run.
 */
#include "directory/frame/command_line.h"

#include <utility>

#include <fmt/format.h>

#include "directory/frame/frame.h"
#include "directory/log/standard_error.h"

namespace directory {

std::string display_text(const UnexpectedArgument& error) {
  return fmt::format("unexpected argument '{}'", error.argument);
}

std::expected<CommandLineRequest, UnexpectedArgument> read_command_line(std::span<const char* const> arguments) {
  // Covers an empty vector as well as the program name alone, and keeps the access to the second
  // element in range.
  if (arguments.size() < 2) {
    return CommandLineRequest::Run;
  }
  const std::string_view first = arguments[1];
  if (first == "--help") {
    return CommandLineRequest::ShowHelp;
  }
  if (first == "--version") {
    return CommandLineRequest::ShowVersion;
  }
  // The match is exact, so `--Help`, `-h` and an empty argument all end here.
  return std::unexpected(UnexpectedArgument{std::string(first)});
}

std::string_view project_version() { return DIRECTORY_VERSION; }

// The description goes in as a format argument, so braces in it are printed as they are; a literal
// brace in the text below would have to be doubled. The text ends without a line feed because
// `print_line` adds one.
std::string usage_text(std::string_view program, std::string_view description) {
  return fmt::format(R"(Usage: {0} [--help | --version]

{1}
Log records go to standard output as well, before the JSON.

Configuration, read from the OpenLDAP client files:
  /etc/ldap/ldap.conf (else /etc/openldap/ldap.conf)
    URI         the server: ldaps://host[:port], ldap://host[:port] or
                ldapi://<percent-encoded socket path>
  ~/.ldaprc
    TLS_CACERT  the CA certificate (default: ca.crt in the working directory)
    TLS_CERT    the client certificate (default: client.crt)
    TLS_KEY     the client certificate's private key (default: client.key)
Each line is the keyword in upper case, spaces and the value. The program
binds with SASL EXTERNAL and takes the base DN from the server's Who am I?
answer.

Environment:
  DIRECTORY_LOG  the log filter, such as debug or {0}=info (default: error)
  NO_COLOR       when not empty, log lines carry no colours

Exit status:
  0    the JSON document was printed
  1    the run failed: an ERROR record on standard output says why
  2    an unexpected argument
  101  a fatal stop: a report on standard error

Options:
  --help     print this text
  --version  print the version

More in 'man {0}'.)",
                     program, description);
}

std::optional<int> answer_command_line(std::string_view program, const CommandLine& command_line) {
  const auto request = read_command_line(command_line.arguments);
  if (!request) {
    // For program `rollcall` and argument `-h` this gives "rollcall: unexpected argument '-h'",
    // then "Try 'rollcall --help'." on a second line.
    log::write_standard_error(fmt::format("{0}: {1}\nTry '{0} --help'.\n", program, display_text(request.error())));
    return 2;
  }
  switch (*request) {
    case CommandLineRequest::Run:
      return std::nullopt;
    case CommandLineRequest::ShowHelp:
      print_line("the help text", usage_text(program, command_line.description));
      return 0;
    case CommandLineRequest::ShowVersion:
      print_line("the version", fmt::format("{} {}", program, project_version()));
      return 0;
  }
  // Each enumerator returns above. A new one without its own case would arrive here, which is
  // undefined behaviour.
  std::unreachable();
}

}  // namespace directory

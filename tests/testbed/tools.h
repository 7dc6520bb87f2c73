// The command-line tools the fixture drives, run with a clean environment; failures throw with the
// tool's own complaint.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testbed::detail {

inline constexpr const char* kOpenssl = "/usr/bin/openssl";
inline constexpr const char* kSlapadd = "/usr/sbin/slapadd";
inline constexpr const char* kSlapd = "/usr/sbin/slapd";
inline constexpr const char* kLdapadd = "/usr/bin/ldapadd";
inline constexpr const char* kLdapmodify = "/usr/bin/ldapmodify";
inline constexpr const char* kShell = "/bin/sh";
inline constexpr const char* kSearchPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";

// PATH, and LDAPNOINIT so that the machine's and the user's ldap.conf cannot steer the LDAP tools.
std::vector<std::string> tool_environment();

// Runs the tool to its end (five minutes at most, enough for bulk loads) and returns its standard
// output; throws a Failure with the command line and its standard error when it does not exit with
// status 0.
std::string run_tool(const std::vector<std::string>& argv,
                     const std::filesystem::path& working_directory = {});

}  // namespace testbed::detail

// The configuration of a 389 Directory Server instance whose files are all in one directory: its
// dse.ldif made from the package's template, the certificate map, the project schema in 389's
// form, and the entries that add a database to the running server.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testbed::detail {

inline constexpr const char* kDs389AdminDn = "cn=Directory Manager";

struct Ds389Backend {
  std::string name;
  std::string suffix;
  // Empty: the server picks it when the backend is added online; ldif2db needs it stated.
  std::filesystem::path directory{};
};

struct Ds389Config {
  std::filesystem::path root;        // every file of the instance below it
  std::filesystem::path config_dir;  // <root>/slapd-<instance>: dse.ldif, NSS database, schema
  std::filesystem::path ldapi_socket;
  std::filesystem::path access_log;
  int ldap_port = 0;
  int ldaps_port = 0;  // 0: no TLS, for the offline tools before the ports are known
  std::string user;                 // the server stays this user
  std::string admin_password_hash;  // in a storage scheme 389 accepts for its root DN
  std::string ldapi_root_identity;  // who a local peer of root is over ldapi
  std::vector<Ds389Backend> backends;  // present from the start, so ldif2db can fill them
};

// The package's template-dse.ldif with the placeholders filled in, plus TLS on the ldaps port with
// client certificates allowed, listeners on 127.0.0.1 only, and an unbuffered access log.
std::string ds389_dse_ldif(const Ds389Config& config);

// Maps a client certificate of cn=<name>,ou=people,<suffix> to the entry below ou=people,<suffix>
// whose cn is <name>.
std::string ds389_certmap();

// The project schema (tests/testbed/project_schema.ldif, written for slapd's cn=config) as a file
// of 389's schema directory.
std::string ds389_schema(std::string_view slapd_schema);

// The backend of a database and its mapping-tree entry.
std::string ds389_backend_ldif(const Ds389Backend& backend);

// `entries` with an access control instruction on the suffix entry that lets everyone read and
// search everything below it; without a suffix entry there is nothing to read.
std::string ds389_readable(std::string_view entries, std::string_view suffix);

}  // namespace testbed::detail

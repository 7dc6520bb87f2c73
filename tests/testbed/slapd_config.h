// The LDIF of slapd's cn=config for a test server, and of the mdb database behind each scenario.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testbed::detail {

// Every database is administered by the config database's root DN, so one simple bind over ldapi
// can both create a database and fill it.
inline constexpr const char* kAdminDn = "cn=admin,cn=config";

struct DatabaseConfig {
  std::string suffix;
  std::filesystem::path directory;
};

struct ServerConfig {
  std::filesystem::path pid_file;
  std::filesystem::path ca_cert;  // trusted for client certificates
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
  std::filesystem::path schema;  // the project schema, added after core, cosine and inetorgperson
  std::string admin_password;
  std::string ldapi_peer;      // the authentication DN slapd gives a local peer over ldapi
  std::string ldapi_identity;  // the DN that peer is mapped to
  std::vector<DatabaseConfig> databases;  // present from the start, so slapadd can fill them
};

// For `slapadd -n 0`.
std::string server_config_ldif(const ServerConfig& config);

// For adding a database to a running server; `index` is omitted so slapd numbers it.
std::string database_entry_ldif(const DatabaseConfig& database);

// The two authz-regexp rules, in order: the ldapi peer to `ldapi_identity`, then a client
// certificate's cn=<name>,ou=people,<suffix> to uid=<name>,ou=people,<suffix>.
std::vector<std::string> authz_rules(const std::string& ldapi_peer, const std::string& ldapi_identity);

}  // namespace testbed::detail

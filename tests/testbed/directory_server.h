// What the Directory needs of a server kind: start it with its databases, create a database on the
// running server, and map the ldapi peer. The Directory itself makes the certificates and fills
// the databases through the administrator's simple bind over ldapi.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "testbed/directory.h"

namespace testbed::detail {

// A database present from the start, filled offline from the entries in `ldif` before the server
// runs.
struct PreloadedDatabase {
  std::string name;
  std::string suffix;
  std::filesystem::path ldif;
  bool schema_checked = true;
};

struct ServerSetup {
  std::filesystem::path root;  // the Directory's own temporary directory
  std::filesystem::path ldapi_socket;
  std::filesystem::path pid_file;  // the watchdog's
  std::filesystem::path ca_cert;   // trusted for client certificates
  Credential server;
  std::string admin_password;
  std::string ldapi_identity;
  std::vector<PreloadedDatabase> preloaded;
};

class DirectoryServer {
 public:
  virtual ~DirectoryServer() = default;

  virtual int ldap_port() const = 0;
  virtual int ldaps_port() const = 0;
  virtual pid_t pid() const = 0;
  virtual const std::filesystem::path& log_path() const = 0;
  // Who has every right everywhere, with the ServerSetup's admin_password.
  virtual std::string admin_dn() const = 0;
  // Added over ldapi as the administrator: a database for `suffix` named after the scenario, and
  // `entries` in it, readable for everyone.
  virtual std::string new_database_ldif(std::string_view name, std::string_view suffix,
                                        std::string_view entries) const = 0;
  // Applied over ldapi as the administrator: a local process of this user is `authz_dn` from the
  // next bind on.
  virtual std::string ldapi_mapping_ldif(std::string_view authz_dn) const = 0;
};

std::unique_ptr<DirectoryServer> start_slapd(const ServerSetup& setup);
std::unique_ptr<DirectoryServer> start_ds389(const ServerSetup& setup);

// The semaphore 389 leaves in /dev/shm for the instance whose files are all in `root`.
std::filesystem::path ds389_semaphore(const std::filesystem::path& root);

}  // namespace testbed::detail

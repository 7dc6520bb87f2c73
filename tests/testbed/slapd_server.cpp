// slapd with its configuration in cn=config, made with slapadd before it starts.
#include <unistd.h>

#include "testbed/directory_server.h"
#include "testbed/failure.h"
#include "testbed/server_process.h"
#include "testbed/slapd_config.h"
#include "testbed/tools.h"

namespace testbed::detail {

namespace {

// slapd's authentication DN for a local peer of this user over ldapi.
std::string ldapi_peer() {
  // Built from the effective ids, by which a Unix socket peer is identified; uid and gid 1000 give
  // "gidNumber=1000+uidNumber=1000,cn=peercred,cn=external,cn=auth".
  return "gidNumber=" + std::to_string(getegid()) + "+uidNumber=" + std::to_string(geteuid()) +
         ",cn=peercred,cn=external,cn=auth";
}

// Composes the path only; the directory has to exist by the time slapadd or slapd opens the
// database. Preloaded and later databases share this layout, so two of them with the same name
// would share their files.
std::filesystem::path database_directory(const std::filesystem::path& root, std::string_view name) {
  return root / "scenarios" / name / "db";
}

class SlapdServer final : public DirectoryServer {
 public:
  explicit SlapdServer(const ServerSetup& setup) : root_(setup.root), log_path_(setup.root / "slapd.log") {
    ServerConfig config{setup.pid_file, setup.ca_cert, setup.server.cert, setup.server.key,
                        std::filesystem::path(TESTBED_SOURCE_DIR) / "project_schema.ldif", setup.admin_password,
                        ldapi_peer(), setup.ldapi_identity, {}};
    for (const PreloadedDatabase& database : setup.preloaded) {
      config.databases.push_back({database.suffix, database_directory(root_, database.name)});
    }
    const std::filesystem::path config_dir = root_ / "slapd.d";
    std::filesystem::create_directory(config_dir);
    const std::filesystem::path config_file = root_ / "config.ldif";
    write_file(config_file, server_config_ldif(config));
    // Database 0 is cn=config itself. This load has to come first, because the loads below find
    // their suffixes and directories in the slapd.d it fills.
    run_tool({kSlapadd, "-n", "0", "-F", config_dir.string(), "-l", config_file.string()});
    for (const PreloadedDatabase& database : setup.preloaded) {
      // Quick mode skips the consistency checks that a freshly generated file does not need.
      std::vector<std::string> command{kSlapadd, "-q", "-F", config_dir.string(), "-b", database.suffix,
                                       "-l", database.ldif.string()};
      // -s switches off slapadd's schema check, so with the flag false even entries that violate
      // the schema are loaded.
      if (!database.schema_checked) {
        command.emplace_back("-s");
      }
      run_tool(command);
    }
    // The lambda holds `config_dir` and `setup` by reference, so it may only be called while this
    // constructor runs. A retry after a lost port calls it again with new numbers. `pid_file`
    // stays empty since slapd writes its own through olcPidFile.
    ServerLaunch launch{"slapd", [&](int ldap_port, int ldaps_port) {
      return std::vector<std::string>{kSlapd, "-d", "stats", "-F", config_dir.string(), "-h",
                                      "ldap://127.0.0.1:" + std::to_string(ldap_port) + "/ ldaps://127.0.0.1:" +
                                          std::to_string(ldaps_port) + "/ " + ldapi_url_for(setup.ldapi_socket) + "/"};
    }, setup.ldapi_socket, log_path_, "Address already in use"};
    process_ = std::make_unique<ServerProcess>(launch);
  }

  int ldap_port() const override { return process_->ldap_port(); }
  int ldaps_port() const override { return process_->ldaps_port(); }
  pid_t pid() const override { return process_->pid(); }
  const std::filesystem::path& log_path() const override { return log_path_; }
  std::string admin_dn() const override { return kAdminDn; }

  std::string new_database_ldif(std::string_view name, std::string_view suffix,
                                std::string_view entries) const override {
    // The database entry ends in a blank line, so `entries` can follow directly; it goes first
    // because the suffix must be served before anything can be added below it.
    return database_entry_ldif({std::string(suffix), database_directory(root_, name)}) + std::string(entries);
  }

  std::string ldapi_mapping_ldif(std::string_view authz_dn) const override {
    std::string change = "dn: cn=config\nchangetype: modify\nreplace: olcAuthzRegexp\n";
    // The replace drops all present values, so the client certificate rule has to be sent again
    // along with the changed peer rule.
    for (const std::string& rule : authz_rules(ldapi_peer(), std::string(authz_dn))) {
      change += "olcAuthzRegexp: " + rule + "\n";
    }
    return change;
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path log_path_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace

std::unique_ptr<DirectoryServer> start_slapd(const ServerSetup& setup) {
  return std::make_unique<SlapdServer>(setup);
}

}  // namespace testbed::detail

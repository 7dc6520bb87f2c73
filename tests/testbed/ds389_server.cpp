// 389 Directory Server run as ns-slapd in the foreground, its instance made by hand rather than by
// the installer, which needs systemd: dse.ldif from the package's template, an NSS database with
// the server's certificate and the test bed's CA, the certificate map and the project schema.
#include <pwd.h>
#include <unistd.h>

#include "testbed/directory_server.h"
#include "testbed/ds389_config.h"
#include "testbed/failure.h"
#include "testbed/server_process.h"
#include "testbed/tools.h"

namespace testbed::detail {

namespace {

constexpr const char* kNsSlapd = "/usr/sbin/ns-slapd";
constexpr const char* kPwdhash = "/usr/bin/pwdhash";
constexpr const char* kCertutil = "/usr/bin/certutil";
constexpr const char* kPk12util = "/usr/bin/pk12util";
constexpr const char* kCollations = "/etc/dirsrv/config/slapd-collations.conf";
// The name 389 gives the server certificate by default (nsSSLPersonalitySSL in the template).
constexpr const char* kServerCertName = "Server-Cert";

// 389 names the instance after the folder of its configuration: slapd-<instance>.
std::filesystem::path config_dir_of(const std::filesystem::path& root) {
  // For the root /tmp/abc this is /tmp/abc/slapd-abc. The semaphore's name is derived from the
  // same folder name, so the two change together.
  return root / ("slapd-" + root.filename().string());
}

std::string user_name() {
  const passwd* user = getpwuid(geteuid());
  if (user == nullptr) {
    throw Failure("no name for user " + std::to_string(geteuid()) + " in the password database");
  }
  return user->pw_name;
}

// The steps depend on their order: the certificate and key are bundled as PKCS#12, the form
// pk12util imports, and the NSS database must exist before anything is imported into it.
void make_certificate_database(const std::filesystem::path& dir, const ServerSetup& setup) {
  const std::string database = "sql:" + dir.string();
  const std::filesystem::path bundle = setup.root / "server.p12";
  run_tool({kOpenssl, "pkcs12", "-export", "-in", setup.server.cert.string(), "-inkey",
            setup.server.key.string(), "-name", kServerCertName, "-out", bundle.string(), "-passout", "pass:"});
  run_tool({kCertutil, "-N", "-d", database, "--empty-password"});
  run_tool({kPk12util, "-i", bundle.string(), "-d", database, "-W", "", "-K", ""});
  // In the trust flags, T makes the CA trusted for issuing client certificates, which SASL
  // EXTERNAL depends on, and C for server certificates.
  run_tool({kCertutil, "-A", "-d", database, "-n", "Test CA", "-t", "CT,,", "-i", setup.ca_cert.string()});
}

// Owns one instance for its whole life. The constructor lays out the folders, writes the
// configuration, fills the preloaded databases offline and starts the process last; the destructor
// stops the process and removes the semaphore. The accessors read process_, which is set once the
// constructor has succeeded.
class Ds389Server final : public DirectoryServer {
 public:
  explicit Ds389Server(const ServerSetup& setup) : root_(setup.root), semaphore_(ds389_semaphore(setup.root)) {
    // 389 maps the ldapi peer root to a DN of choice; other users only to entries with their
    // numbers, which the scenarios do not have.
    if (geteuid() != 0) {
      throw Failure("the 389 Directory Server cases map the ldapi peer as root only: run them as root");
    }
    Ds389Config config{root_, config_dir_of(root_), setup.ldapi_socket, root_ / "access", 0, 0, user_name(),
                       run_tool({kPwdhash, "-s", "SSHA512", setup.admin_password}), setup.ldapi_identity, {}};
    // A newline left at the end of the tool's output would put a blank line into dse.ldif and cut
    // the entry in two.
    config.admin_password_hash.erase(config.admin_password_hash.find_last_not_of('\n') + 1);
    // The same names as in ds389_dse_ldif, so a folder renamed there must be renamed here.
    for (const char* dir : {"logs", "lock", "tmp", "ldif", "bak", "run", "db", "db-home"}) {
      std::filesystem::create_directory(root_ / dir);
    }
    std::filesystem::create_directories(config.config_dir / "schema");
    write_file(config.config_dir / "schema" / "99project.ldif",
               ds389_schema(read_file(std::filesystem::path(TESTBED_SOURCE_DIR) / "project_schema.ldif")));
    write_file(config.config_dir / "certmap.conf", ds389_certmap());
    std::filesystem::copy_file(kCollations, config.config_dir / "slapd-collations.conf");
    make_certificate_database(config.config_dir, setup);

    for (const PreloadedDatabase& database : setup.preloaded) {
      if (!database.schema_checked) {
        throw Failure("the 389 Directory Server test bed loads schema-checked data only: " + database.name);
      }
      // Every backend is collected before dse.ldif is written, since each ldif2db run below looks
      // up its database there by name.
      config.backends.push_back({database.name, database.suffix, root_ / "db" / database.name});
    }
    const std::filesystem::path dse = config.config_dir / "dse.ldif";
    // ldif2db reads the backends from dse.ldif; the ports are not known yet, nor needed.
    write_file(dse, ds389_dse_ldif(config));
    for (const PreloadedDatabase& database : setup.preloaded) {
      const std::filesystem::path readable = database.ldif.parent_path() / "readable.ldif";
      // The access instruction has to be in the data before the import, as nothing adds it once
      // the server runs. The result goes beside the scenario's data.ldif, which stays unchanged.
      write_file(readable, ds389_readable(read_file(database.ldif), database.suffix));
      run_tool({kNsSlapd, "ldif2db", "-D", config.config_dir.string(), "-n", database.name, "-i", readable.string()});
    }
    // Given the ports, the function rewrites dse.ldif as a whole, now with TLS because ldaps_port
    // is no longer 0. A further call with other ports leaves nothing of the earlier ones. It
    // captures config and dse by reference, so it must not be called after this constructor
    // returns.
    ServerLaunch launch{"ns-slapd", [&](int ldap_port, int ldaps_port) {
      config.ldap_port = ldap_port;
      config.ldaps_port = ldaps_port;
      write_file(dse, ds389_dse_ldif(config));
      return std::vector<std::string>{kNsSlapd, "-D", config.config_dir.string(), "-d", "0"};
    }, setup.ldapi_socket, root_ / "ns-slapd.out", "Local Network address is in use", setup.pid_file};
    try {
      process_ = std::make_unique<ServerProcess>(launch);
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, so the semaphore is
      // removed here as well. Removing a file that does not exist is no error.
      std::filesystem::remove(semaphore_);
      throw;
    }
  }

  ~Ds389Server() override {
    // Stops the server before its semaphore is removed. The error_code overload then keeps a
    // failed removal from throwing out of the destructor.
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove(semaphore_, ignored);
  }
  Ds389Server(const Ds389Server&) = delete;
  Ds389Server& operator=(const Ds389Server&) = delete;

  int ldap_port() const override { return process_->ldap_port(); }
  int ldaps_port() const override { return process_->ldaps_port(); }
  pid_t pid() const override { return process_->pid(); }
  const std::filesystem::path& log_path() const override { return log_path_; }
  std::string admin_dn() const override { return kDs389AdminDn; }

  std::string new_database_ldif(std::string_view name, std::string_view suffix,
                                std::string_view entries) const override {
    // The backend entries come first because the suffix must be served before entries can be added
    // under it. The directory is left empty, so the server chooses it.
    return ds389_backend_ldif({std::string(name), std::string(suffix)}) + ds389_readable(entries, suffix);
  }

  std::string ldapi_mapping_ldif(std::string_view authz_dn) const override {
    // Replaces the value the server started with, which ds389_dse_ldif took from
    // ldapi_root_identity.
    return "dn: cn=config\nchangetype: modify\nreplace: nsslapd-ldapimaprootdn\nnsslapd-ldapimaprootdn: " +
           std::string(authz_dn) + "\n";
  }

 private:
  std::filesystem::path root_;
  // Must name the same file as config.access_log in the constructor. The initializer reads root_,
  // so root_ has to stay declared before it.
  std::filesystem::path log_path_{root_ / "access"};
  std::filesystem::path semaphore_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace

std::unique_ptr<DirectoryServer> start_ds389(const ServerSetup& setup) {
  return std::make_unique<Ds389Server>(setup);
}

std::filesystem::path ds389_semaphore(const std::filesystem::path& root) {
  // For the root /tmp/abc this gives /dev/shm/sem.slapd-abc.stats. It needs only the path, so the
  // Directory can hand it to the watchdog before the instance exists.
  return std::filesystem::path("/dev/shm") / ("sem." + config_dir_of(root).filename().string() + ".stats");
}

}  // namespace testbed::detail

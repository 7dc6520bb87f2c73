/*
 * Runs one directory server per Directory object in its own temporary folder and keeps a registry
 * of the scenarios loaded into it. The constructor makes the certificates, writes preloaded data
 * to LDIF files, starts the server for the chosen kind and only then registers the preloaded
 * scenarios. Later scenarios are added to the running server with ldapadd, under a mutex that
 * guards the registry. Calls that change the server go through one helper, which binds as the
 * administrator over ldapi, so they need the server to be up.
 */
#include "testbed/directory.h"

#include <algorithm>
#include <random>
#include <unistd.h>

#include "testbed/directory_server.h"
#include "testbed/failure.h"
#include "testbed/scenario_ldif.h"
#include "testbed/server_process.h"
#include "testbed/tools.h"

namespace testbed {

namespace {

const std::filesystem::path kSourceDir = TESTBED_SOURCE_DIR;

std::string random_password() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string password;
  for (int index = 0; index < 32; ++index) {
    password += "0123456789abcdef"[digit(device)];
  }
  return password;
}

// The name ends up in a folder path, in the default suffix and as a database name, so slashes,
// commas and quotes must not get in. The empty name needs its own test because all_of is true for
// an empty range.
void check_name(std::string_view name) {
  const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid) {
    throw Failure("scenario names are lower-case letters, digits and \"-\": \"" + std::string(name) + "\"");
  }
}

// Without a suffix option, "pair" gives "dc=pair,dc=test". The duplicate check in scenario() and
// make_scenario() both call this, so they agree on the suffix.
std::string suffix_of(std::string_view name, const ScenarioOptions& options) {
  return options.suffix.empty() ? "dc=" + std::string(name) + ",dc=test" : options.suffix;
}

}  // namespace

std::string_view name_of(ServerKind kind) { return kind == ServerKind::Slapd ? "slapd" : "389ds"; }

std::string Scenario::reader_dn() const { return "uid=reader,ou=people," + base_dn; }
// The URLs come from the Directory behind the pointer, which is null in a default-constructed
// Scenario and must still be alive when they are asked for.
std::string Scenario::ldaps_url() const { return directory->ldaps_url(); }
std::string Scenario::ldaps_localhost_url() const { return directory->ldaps_localhost_url(); }
std::string Scenario::ldap_url() const { return directory->ldap_url(); }
std::string Scenario::ldapi_url() const { return directory->ldapi_url(); }

// Each kind has its own function-local static, so asking for slapd never starts 389. If start()
// throws, the static stays uninitialized and the next call tries again.
Directory& Directory::shared(ServerKind kind) {
  if (kind == ServerKind::Ds389) {
    static const std::unique_ptr<Directory> ds389 = start({.kind = ServerKind::Ds389});
    return *ds389;
  }
  static const std::unique_ptr<Directory> slapd = start();
  return *slapd;
}

std::unique_ptr<Directory> Directory::start(Options options) {
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<Directory>(new Directory(std::move(options)));
}

Directory::Directory(Options options)
    : options_(std::move(options)), root_("testbed-" + std::string(name_of(options_.kind))) {
  const std::filesystem::path pid_file = root_ / "slapd.pid";
  std::vector<std::filesystem::path> removed{root_.path()};
  if (options_.kind == ServerKind::Ds389) {
    removed.push_back(detail::ds389_semaphore(root_.path()));
  }
  // Created before any server runs, so the watchdog knows what to remove even if a later step here
  // fails.
  watchdog_ = std::make_unique<detail::Watchdog>(removed, pid_file);
  ldapi_socket_ = root_ / "ldapi";
  const std::string admin_password = random_password();
  admin_password_file_ = root_.write("admin.password", admin_password);
  std::filesystem::permissions(admin_password_file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ca_ = make_certificate_authority(root_.path(), "ca");
  // Another issuer changes the server's certificate only. The server still trusts ca_ for clients,
  // and make_scenario() signs with ca_.
  server_credential_ = make_server_credential(root_.path(), options_.server_issuer.value_or(ca_), "server",
                                   options_.server_subject_alt_names);

  detail::ServerSetup setup{root_.path(), ldapi_socket_, pid_file, ca_.cert, server_credential_, admin_password,
                            options_.ldapi_identity, {}};
  std::vector<Scenario> preloaded;
  // Appends exactly one scenario per entry, so preloaded[i] belongs to options_.preloaded[i]; the
  // loop after the start relies on that. make_scenario() must come first because it creates the
  // folder the LDIF is written to.
  for (const PreloadedScenario& data : options_.preloaded) {
    check_name(data.name);
    preloaded.push_back(make_scenario(data.name, data.options));
    setup.preloaded.push_back({data.name, preloaded.back().base_dn,
                               write_scenario_ldif(preloaded.back(), scenario_entries(preloaded.back(), data.ldif, data.options)),
                               data.schema_checked});
  }
  server_ = options_.kind == ServerKind::Slapd ? detail::start_slapd(setup) : detail::start_ds389(setup);
  for (std::size_t index = 0; index < preloaded.size(); ++index) {
    PreloadedScenario& data = options_.preloaded[index];
    // The record keeps the only copy of what may be a bulk load.
    scenarios_.emplace(data.name, std::make_unique<Record>(
                                      Record{preloaded[index], std::move(data.ldif), data.options}));
  }
}

// Defaulted here because the header only forward-declares Watchdog and DirectoryServer. Members go
// in reverse order of declaration: server_ first, watchdog_ later and root_ after both, so the
// server object is gone before its folder.
Directory::~Directory() = default;

// Creates the scenario's folder and client certificate but touches neither the server nor the
// registry. It signs with ca_, so the constructor may call it only once ca_ is set. The stored
// pointer to this stays valid because a Directory can be neither copied nor moved.
Scenario Directory::make_scenario(std::string_view name, const ScenarioOptions& options) const {
  const std::filesystem::path dir = root_ / "scenarios" / name;
  std::filesystem::create_directories(dir / "db");
  Scenario scenario;
  scenario.name = name;
  scenario.base_dn = suffix_of(name, options);
  scenario.ca_cert = ca_.cert;
  const Credential client =
      make_client_credential(dir, ca_, "client", "cn=reader,ou=people," + scenario.base_dn);
  scenario.client_cert = client.cert;
  scenario.client_key = client.key;
  scenario.directory = this;
  return scenario;
}

std::string Directory::scenario_entries(const Scenario& scenario, std::string_view ldif,
                                        const ScenarioOptions& options) const {
  std::string entries;
  if (options.layout == Layout::WithReader) {
    entries += detail::reader_skeleton(scenario.base_dn);
  }
  // The added newline ends the last line of an LDIF that lacks one.
  return entries + detail::substitute_base(ldif, scenario.base_dn) + "\n";
}

std::filesystem::path Directory::write_scenario_ldif(const Scenario& scenario, std::string_view content) const {
  const std::filesystem::path file = root_ / "scenarios" / scenario.name / "data.ldif";
  write_file(file, content);
  return file;
}

void Directory::ldapi_as_admin(const char* tool, const std::filesystem::path& ldif) const {
  // The password goes by file (-y), which keeps it off the command line. The tool takes the whole
  // file as the password, so a trailing newline in it would break the bind.
  detail::run_tool({tool, "-H", ldapi_url(), "-x", "-D", server_->admin_dn(), "-y",
                    admin_password_file_.string(), "-f", ldif.string()});
}

const Scenario& Directory::scenario(std::string_view name, std::string_view ldif,
                                    const ScenarioOptions& options) {
  // Held through the ldapadd, so two threads asking for the same new name load it once and the
  // second finds the record. The reference returned stays valid after unlocking, since records sit
  // behind unique_ptr and are never erased.
  const std::lock_guard lock(mutex_);
  if (const auto found = scenarios_.find(name); found != scenarios_.end()) {
    // Compares the caller's text before "{base}" is replaced, which is why Record stores it in
    // that form.
    if (found->second->ldif != ldif || found->second->options != options) {
      throw Failure("scenario \"" + std::string(name) + "\" exists already with other data");
    }
    return found->second->scenario;
  }
  check_name(name);
  const std::string suffix = suffix_of(name, options);
  // Different names can still collide: a scenario "a" with the suffix option "dc=b,dc=test" blocks
  // a later "b" that uses the default.
  for (const auto& [other, record] : scenarios_) {
    if (record->scenario.base_dn == suffix) {
      throw Failure("scenario \"" + other + "\" has the suffix " + suffix + " already");
    }
  }
  Scenario made = make_scenario(name, options);
  ldapi_as_admin(detail::kLdapadd,
                 write_scenario_ldif(made, server_->new_database_ldif(name, made.base_dn,
                                                                      scenario_entries(made, ldif, options))));
  // Reached only when nothing above threw, so a failed load leaves no record behind.
  const auto [inserted, _] = scenarios_.emplace(
      std::string(name), std::make_unique<Record>(Record{std::move(made), std::string(ldif), options}));
  return inserted->second->scenario;
}

const Scenario& Directory::scenario(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  if (const auto found = scenarios_.find(name); found != scenarios_.end()) {
    return found->second->scenario;
  }
  throw Failure("no scenario \"" + std::string(name) + "\"");
}

const Scenario& Directory::default_scenario() {
  // Reads the file on every call, because scenario() compares the text with what was loaded first.
  return scenario("sample", read_file(kSourceDir / "sample.ldif"),
                  {.suffix = std::string(kSampleSuffix), .layout = Layout::Bare});
}

void Directory::map_ldapi_peer_to(std::string_view authz_dn) {
  // The administrator binds with a DN and password, not as the ldapi peer, so the mapping can be
  // changed again afterwards.
  ldapi_as_admin(detail::kLdapmodify,
                 root_.write("ldapi-mapping.ldif", server_->ldapi_mapping_ldif(authz_dn)));
}

void Directory::modify(std::string_view changes) {
  ldapi_as_admin(detail::kLdapmodify, root_.write("changes.ldif", changes));
}

std::string Directory::ldaps_url() const { return "ldaps://127.0.0.1:" + std::to_string(ldaps_port()); }
std::string Directory::ldaps_localhost_url() const {
  return "ldaps://localhost:" + std::to_string(ldaps_port());
}
std::string Directory::ldap_url() const { return "ldap://127.0.0.1:" + std::to_string(ldap_port()); }
std::string Directory::ldapi_url() const { return detail::ldapi_url_for(ldapi_socket_); }
int Directory::ldap_port() const { return server_->ldap_port(); }
int Directory::ldaps_port() const { return server_->ldaps_port(); }
pid_t Directory::server_pid() const { return server_->pid(); }

const std::filesystem::path& Directory::log_path() const { return server_->log_path(); }
std::string Directory::log_text() const { return read_file(log_path()); }

}  // namespace testbed

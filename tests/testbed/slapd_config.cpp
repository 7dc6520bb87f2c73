#include "testbed/slapd_config.h"

#include <optional>

namespace testbed::detail {

namespace {

// Large enough for the benchmarks' hundred thousand persons; the map is only reserved address space.
constexpr const char* kDatabaseMaxSize = "4294967296";

std::string database_entry(const DatabaseConfig& database, std::optional<std::size_t> index) {
  const std::string name = index ? "{" + std::to_string(*index) + "}mdb" : "mdb";
  return "dn: olcDatabase=" + name + ",cn=config\n"
         "objectClass: olcDatabaseConfig\n"
         "objectClass: olcMdbConfig\n"
         "olcDatabase: " + name + "\n"
         "olcSuffix: " + database.suffix + "\n"
         "olcDbDirectory: " + database.directory.string() + "\n"
         "olcRootDN: " + kAdminDn + "\n"
         "olcDbMaxSize: " + kDatabaseMaxSize + "\n"
         // A test database never has to survive a crash; syncing would only slow bulk loads.
         "olcDbNoSync: TRUE\n"
         "olcDbIndex: objectClass eq\n"
         "olcSizeLimit: unlimited\n"
         "olcTimeLimit: unlimited\n"
         "olcAccess: {0}to * by * read\n"
         "\n";
}

}  // namespace

std::vector<std::string> authz_rules(const std::string& ldapi_peer, const std::string& ldapi_identity) {
  // slapd matches the rules case-insensitively against the normalized DN; "[+]" spares the
  // backslash, which the quoting of cn=config values would otherwise have to carry.
  std::string peer_pattern;
  for (const char c : ldapi_peer) {
    peer_pattern += c == '+' ? std::string("[+]") : std::string(1, c);
  }
  return {"{0}\"^" + peer_pattern + "$\" \"" + ldapi_identity + "\"",
          "{1}\"^cn=([^,]+),ou=people,(.+)$\" \"uid=$1,ou=people,$2\""};
}

std::string server_config_ldif(const ServerConfig& config) {
  std::string ldif =
      "dn: cn=config\n"
      "objectClass: olcGlobal\n"
      "cn: config\n"
      "olcPidFile: " + config.pid_file.string() + "\n"
      "olcTLSCACertificateFile: " + config.ca_cert.string() + "\n"
      "olcTLSCertificateFile: " + config.server_cert.string() + "\n"
      "olcTLSCertificateKeyFile: " + config.server_key.string() + "\n"
      // Ask for a client certificate without insisting, so plain ldap and ldapi still serve.
      "olcTLSVerifyClient: try\n";
  for (const std::string& rule : authz_rules(config.ldapi_peer, config.ldapi_identity)) {
    ldif += "olcAuthzRegexp: " + rule + "\n";
  }
  ldif +=
      "\n"
      "dn: cn=module{0},cn=config\n"
      "objectClass: olcModuleList\n"
      "cn: module{0}\n"
      "olcModulePath: /usr/lib/ldap\n"
      "olcModuleLoad: back_mdb\n"
      "\n"
      "dn: cn=schema,cn=config\n"
      "objectClass: olcSchemaConfig\n"
      "cn: schema\n"
      "\n"
      "include: file:///etc/ldap/schema/core.ldif\n"
      "\n"
      "include: file:///etc/ldap/schema/cosine.ldif\n"
      "\n"
      "include: file:///etc/ldap/schema/inetorgperson.ldif\n"
      "\n"
      "include: file://" + config.schema.string() + "\n"
      "\n"
      "dn: olcDatabase={-1}frontend,cn=config\n"
      "objectClass: olcDatabaseConfig\n"
      "objectClass: olcFrontendConfig\n"
      "olcDatabase: {-1}frontend\n"
      "olcAccess: {0}to * by * read\n"
      "olcSizeLimit: unlimited\n"
      "olcTimeLimit: unlimited\n"
      "\n"
      "dn: olcDatabase={0}config,cn=config\n"
      "objectClass: olcDatabaseConfig\n"
      "olcDatabase: {0}config\n"
      "olcRootDN: " + std::string(kAdminDn) + "\n"
      "olcRootPW: " + config.admin_password + "\n"
      "\n";
  for (std::size_t index = 0; index < config.databases.size(); ++index) {
    ldif += database_entry(config.databases[index], index + 1);
  }
  return ldif;
}

std::string database_entry_ldif(const DatabaseConfig& database) {
  return database_entry(database, std::nullopt);
}

}  // namespace testbed::detail

/*
 * Builds the text of a 389 instance's configuration and of the LDIF that adds databases to it. The
 * main function fills the placeholders of the package's template, replaces two of the resulting
 * lines, extends the first entry and appends the configured backends. The helpers throw when the
 * template lacks what they look for, so an unexpected template stops the start instead of leaving
 * a default in force. Apart from reading the template, the functions only turn strings into
 * strings; writing files and running tools is left to the caller.
 */
#include "testbed/ds389_config.h"

#include <map>
#include <sstream>

#include "testbed/failure.h"
#include "testbed/files.h"

namespace testbed::detail {

namespace {

constexpr const char* kTemplate = "/usr/share/dirsrv/data/template-dse.ldif";

// Every "%name%" of the template replaced; a name without a value is a template this code does not
// know.
std::string fill_in(const std::string& text, const std::map<std::string, std::string>& values) {
  std::string filled;
  std::size_t start = 0;
  // Copies the text before each placeholder, then its value, and resumes after the closing "%", so
  // inserted values are not scanned again. In "a%x%b" with x = "1", open is 1 and close is 3; "a1"
  // is appended, start becomes 4, and the final append adds "b".
  for (std::size_t open = text.find('%'); open != std::string::npos; open = text.find('%', start)) {
    const std::size_t close = text.find('%', open + 1);
    const std::string name = text.substr(open + 1, close == std::string::npos ? close : close - open - 1);
    const auto value = values.find(name);
    // An unpaired "%" throws too, with the rest of the text as its name.
    if (close == std::string::npos || value == values.end()) {
      throw Failure(std::string(kTemplate) + " has a placeholder without a value: %" + name + "%");
    }
    filled.append(text, start, open - start).append(value->second);
    start = close + 1;
  }
  return filled.append(text, start);
}

// `lines` added at the end of the entry `dn`, the first of the file.
std::string extend_first_entry(std::string ldif, std::string_view dn, const std::string& lines) {
  if (!ldif.starts_with("dn: " + std::string(dn) + "\n")) {
    throw Failure(std::string(kTemplate) + " does not begin with " + std::string(dn));
  }
  // The position is just after the newline of the entry's last line and before the blank line, so
  // the new lines still belong to the entry. Each of them must end with a newline of its own.
  return ldif.insert(ldif.find("\n\n") + 1, lines);
}

std::string replace_line(std::string ldif, const std::string& line, const std::string& replacement) {
  // The newlines on both sides make this match a whole line, not the beginning of a longer one.
  // Only the first match is replaced, and at + 1 keeps the newline before it.
  const std::size_t at = ldif.find("\n" + line + "\n");
  if (at == std::string::npos) {
    throw Failure(std::string(kTemplate) + " has no line \"" + line + "\"");
  }
  return ldif.replace(at + 1, line.size(), replacement);
}

}  // namespace

std::string ds389_dse_ldif(const Ds389Config& config) {
  const std::filesystem::path& root = config.root;
  const std::string logs = (root / "logs").string();
  std::string ldif = fill_in(read_file(kTemplate), {
      {"schema_dir", (config.config_dir / "schema").string()},
      {"config_dir", config.config_dir.string()},
      {"cert_dir", config.config_dir.string()},
      {"lock_dir", (root / "lock").string()},
      {"tmp_dir", (root / "tmp").string()},
      {"ldif_dir", (root / "ldif").string()},
      {"bak_dir", (root / "bak").string()},
      {"run_dir", (root / "run").string()},
      {"inst_dir", (root / "inst").string()},
      {"log_dir", logs},
      {"db_dir", (root / "db").string()},
      {"db_home_dir", (root / "db-home").string()},
      {"db_lib", "bdb"},
      {"fqdn", "localhost"},
      {"ds_port", std::to_string(config.ldap_port)},
      {"ds_user", config.user},
      {"rootdn", kDs389AdminDn},
      {"ds_passwd", config.admin_password_hash},
      {"ldapi_enabled", "on"},
      {"ldapi", config.ldapi_socket.string()},
      {"ldapi_autobind", "on"},
      // The plugins that name a suffix (uniqueness, the 7-bit check) keep to the sample data's.
      {"ds_suffix", "dc=example,dc=org"},
  });
  // This line exists only once log_dir is filled in, so the replacement has to follow fill_in.
  ldif = replace_line(ldif, "nsslapd-accesslog: " + logs + "/access", "nsslapd-accesslog: " + config.access_log.string());
  // The filled template maps the local root user to the administrator. Replacing that DN makes
  // root the requested identity over ldapi.
  ldif = replace_line(ldif, "nsslapd-ldapimaprootdn: " + std::string(kDs389AdminDn),
                      "nsslapd-ldapimaprootdn: " + config.ldapi_root_identity);
  // The offline tools refuse a secure port of 0, and listen on nothing anyway.
  const std::string tls = config.ldaps_port == 0 ? ""
                                                 : "nsslapd-security: on\n"
                                                   "nsslapd-secureport: " + std::to_string(config.ldaps_port) + "\n";
  ldif = extend_first_entry(std::move(ldif), "cn=config",
                            tls + "nsslapd-listenhost: 127.0.0.1\n"
                            "nsslapd-securelistenhost: 127.0.0.1\n"
                            // Tests read the access log right after each operation.
                            "nsslapd-accesslog-logbuffering: off\n");
  // The template ends with the blank line that separates entries.
  for (const Ds389Backend& backend : config.backends) {
    ldif += ds389_backend_ldif(backend);
  }
  return ldif;
}

std::string ds389_certmap() {
  // For the subject cn=reader,ou=people,dc=pair,dc=test, DNComps gives the search base
  // ou=people,dc=pair,dc=test and FilterComps the filter (cn=reader).
  return "certmap default default\n"
         "default:DNComps ou,dc,o\n"
         "default:FilterComps cn\n";
}

std::string ds389_schema(std::string_view slapd_schema) {
  std::string schema = "dn: cn=schema\n";
  std::istringstream lines{std::string(slapd_schema)};
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("olcAttributeTypes:")) {
      // 18 is the length of "olcAttributeTypes:", and 17 below that of "olcObjectClasses:". The
      // space after the colon stays in the copied rest.
      schema += "attributeTypes:" + line.substr(18) + "\n";
    } else if (line.starts_with("olcObjectClasses:")) {
      // Lines that match no branch, such as the source's own dn, are dropped.
      schema += "objectClasses:" + line.substr(17) + "\n";
    } else if (line.starts_with(" ")) {
      // A folded line continues whichever line was copied last, so the source must not fold lines
      // that are dropped here.
      schema += line + "\n";
    }
  }
  return schema;
}

// Produces two entries, the backend first and then the mapping-tree entry that refers to it by
// name. The suffix is quoted inside the second DN because its commas would otherwise split the
// RDN. Each entry ends with a blank line, so the result can be appended to dse.ldif or followed by
// more entries.
std::string ds389_backend_ldif(const Ds389Backend& backend) {
  return "dn: cn=" + backend.name + ",cn=ldbm database,cn=plugins,cn=config\n"
         "objectClass: top\n"
         "objectClass: extensibleObject\n"
         "objectClass: nsBackendInstance\n"
         "cn: " + backend.name + "\n"
         "nsslapd-suffix: " + backend.suffix + "\n" +
         (backend.directory.empty()
              ? ""
              // Offline the entry cache is not sized for the machine but forced to its minimum,
              // and ldif2db then waits for room all along: 8 s instead of 0.2 s for 5000 entries.
              : "nsslapd-directory: " + backend.directory.string() + "\nnsslapd-cachememsize: 67108864\n") +
         "\n"
         "dn: cn=\"" + backend.suffix + "\",cn=mapping tree,cn=config\n"
         "objectClass: top\n"
         "objectClass: extensibleObject\n"
         "objectClass: nsMappingTree\n"
         "cn: " + backend.suffix + "\n"
         "nsslapd-state: backend\n"
         "nsslapd-backend: " + backend.name + "\n"
         "\n";
}

std::string ds389_readable(std::string_view entries, std::string_view suffix) {
  std::string text(entries);
  const std::string record = "dn: " + std::string(suffix) + "\n";
  // The suffix entry is found by exact text, either at the very start or after a newline. The
  // newline ending the record keeps a longer DN that starts with the suffix from matching.
  std::size_t at = text.starts_with(record) ? 0 : text.find("\n" + record);
  if (at == std::string::npos) {
    return text;
  }
  // A match after a newline is one character longer. For dc=pair,dc=test the record has 20
  // characters: at the start of the text the instruction goes in at 20, and with the newline found
  // at 5 it goes in at 26.
  at += text.starts_with(record) ? record.size() : record.size() + 1;
  return text.insert(at, "aci: (targetattr=\"*\")(version 3.0; acl \"everyone reads\"; allow (read, search, compare) "
                         "userdn=\"ldap:///anyone\";)\n");
}

}  // namespace testbed::detail

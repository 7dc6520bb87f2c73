/*
 * Builds openssl command lines step by step and runs each one once it is complete. Certificates
 * valid from now start from new_certificate, get an issuer through sign_with and extensions
 * through add_extension, and reach run_tool last. A client certificate with given dates takes
 * another path, a signing request followed by `openssl ca` with its own small set of files. File
 * names come from the directory and the name alone, so a second call with the same pair writes to
 * the same files. An authority's files must exist before anything is signed with it, since only
 * their paths are passed on.
 */
#include "testbed/certificates.h"

#include <algorithm>
#include <cctype>

#include "testbed/failure.h"
#include "testbed/files.h"
#include "testbed/tools.h"

namespace testbed {

namespace {

// With -x509, `openssl req` writes a certificate instead of a request, self-signed unless
// sign_with adds an issuer. The key is left without a passphrase, so no later use stops to ask for
// one.
std::vector<std::string> new_certificate(const std::filesystem::path& cert,
                                         const std::filesystem::path& key, const std::string& subject) {
  // An empty configuration keeps the machine's openssl.cnf out of the certificates.
  return {detail::kOpenssl, "req", "-config", "/dev/null", "-x509", "-newkey", "ec", "-pkeyopt",
          "ec_paramgen_curve:P-256", "-noenc", "-keyout", key.string(), "-out", cert.string(),
          "-subj", subject, "-utf8", "-days", "30"};
}

void sign_with(std::vector<std::string>& command, const CertificateAuthority& issuer) {
  command.insert(command.end(), {"-CA", issuer.cert.string(), "-CAkey", issuer.key.string()});
}

void add_extension(std::vector<std::string>& command, const std::string& extension) {
  command.insert(command.end(), {"-addext", extension});
}

// Shared by both ways of making a client certificate, so they differ in their dates and not in
// their extensions. Each entry must be valid both as an -addext argument and as a line of an
// extension file.
const std::vector<std::string> kClientExtensions{"basicConstraints=critical,CA:FALSE",
                                                 "keyUsage=critical,digitalSignature", "extendedKeyUsage=clientAuth"};

// In -subj notation "/" starts the next component, "+" joins a further value to the same one, "="
// ends the type and "\" escapes. A value such as "a/b" therefore becomes "a\/b" and stays one
// value.
std::string escape_subject_value(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '/' || c == '+' || c == '\\' || c == '=') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

}  // namespace

// Splits at every comma, then joins the parts in reverse, because an LDAP DN begins with the most
// specific component and -subj with the root. An escaped comma would be split as well, hence the
// demand for plain components.
std::string openssl_subject(std::string_view subject_dn) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The "<=" lets a trailing comma, or an empty DN, yield one last empty component, which is then
  // refused with a Failure rather than passed over.
  while (start <= subject_dn.size()) {
    // The minimum turns "not found" into the end of the string. For "cn=a,dc=b" the first comma is
    // at 4 and start moves to 5; the next search finds none and gives 9, so start becomes 10 and
    // the loop ends.
    const std::size_t comma = std::min(subject_dn.find(',', start), subject_dn.size());
    const std::string_view rdn = subject_dn.substr(start, comma - start);
    const std::size_t equals = rdn.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      throw Failure("not a plain DN component: \"" + std::string(rdn) + "\" in " +
                    std::string(subject_dn));
    }
    // openssl knows the types by their upper-case short names, such as CN, OU and DC. The lambda
    // takes an unsigned char because toupper is undefined for negative values.
    std::string type(rdn.substr(0, equals));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    parts.push_back("/" + type + "=" + escape_subject_value(rdn.substr(equals + 1)));
    start = comma + 1;
  }
  std::string subject;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    subject += *part;
  }
  return subject;
}

// There is no sign_with here, which is what leaves the certificate self-signed. CA:TRUE and
// keyCertSign are what allow it to be accepted as the issuer of others.
CertificateAuthority make_certificate_authority(const std::filesystem::path& dir, std::string_view name) {
  CertificateAuthority authority{dir / (std::string(name) + ".crt"), dir / (std::string(name) + ".key")};
  std::vector<std::string> command =
      new_certificate(authority.cert, authority.key, "/CN=" + escape_subject_value(name));
  add_extension(command, "basicConstraints=critical,CA:TRUE");
  add_extension(command, "keyUsage=critical,keyCertSign,cRLSign");
  detail::run_tool(command);
  return authority;
}

Credential make_server_credential(const std::filesystem::path& dir, const CertificateAuthority& issuer,
                                  std::string_view name,
                                  const std::vector<std::string>& subject_alt_names) {
  Credential credential{dir / (std::string(name) + ".crt"), dir / (std::string(name) + ".key")};
  std::vector<std::string> command =
      new_certificate(credential.cert, credential.key, "/CN=" + escape_subject_value(name));
  sign_with(command, issuer);
  add_extension(command, "basicConstraints=critical,CA:FALSE");
  add_extension(command, "keyUsage=critical,digitalSignature");
  add_extension(command, "extendedKeyUsage=serverAuth");
  if (!subject_alt_names.empty()) {
    std::string names;
    for (const std::string& alt_name : subject_alt_names) {
      names += (names.empty() ? "" : ",") + alt_name;
    }
    add_extension(command, "subjectAltName=" + names);
  }
  detail::run_tool(command);
  return credential;
}

Credential make_client_credential(const std::filesystem::path& dir, const CertificateAuthority& issuer,
                                  std::string_view name, std::string_view subject_dn) {
  Credential credential{dir / (std::string(name) + ".crt"), dir / (std::string(name) + ".key")};
  std::vector<std::string> command =
      new_certificate(credential.cert, credential.key, openssl_subject(subject_dn));
  sign_with(command, issuer);
  for (const std::string& extension : kClientExtensions) {
    add_extension(command, extension);
  }
  detail::run_tool(command);
  return credential;
}

// Only `openssl ca` takes given dates in this openssl; it keeps its records in a folder of the
// certificate's own.
Credential make_client_credential(const std::filesystem::path& dir, const CertificateAuthority& issuer,
                                  std::string_view name, std::string_view subject_dn, const Validity& validity) {
  Credential credential{dir / (std::string(name) + ".crt"), dir / (std::string(name) + ".key")};
  const std::filesystem::path records = dir / (std::string(name) + "-signing");
  std::filesystem::create_directories(records);
  const std::filesystem::path request = records / "request.csr";
  // The request carries only the subject and the public key; the extensions are added when it is
  // signed below.
  detail::run_tool({detail::kOpenssl, "req", "-config", "/dev/null", "-new", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-noenc", "-keyout", credential.key.string(), "-out", request.string(),
                    "-subj", openssl_subject(subject_dn), "-utf8"});
  // `openssl ca` needs its database file to exist, even if it is empty. The serial file is not
  // written here because -create_serial makes it.
  write_file(records / "index.txt", "");
  // The policy section [any] names no subject fields, and `openssl ca` drops the fields a policy
  // does not name. It is -preserveDN in the signing command that keeps the subject as requested,
  // in its order.
  write_file(records / "ca.cnf", "[ca]\ndefault_ca = signing\n[signing]\ndatabase = " + (records / "index.txt").string() +
                                     "\nnew_certs_dir = " + records.string() + "\nserial = " +
                                     (records / "serial").string() +
                                     "\ndefault_md = sha256\npolicy = any\nunique_subject = no\n[any]\n");
  std::string extensions;
  for (const std::string& extension : kClientExtensions) {
    extensions += extension + "\n";
  }
  // The extensions stand one per line with no section header, so -extfile finds them in the
  // default section.
  write_file(records / "extensions.cnf", extensions);
  detail::run_tool({detail::kOpenssl, "ca", "-batch", "-config", (records / "ca.cnf").string(), "-cert",
                    issuer.cert.string(), "-keyfile", issuer.key.string(), "-in", request.string(), "-out",
                    credential.cert.string(), "-startdate", validity.not_before, "-enddate", validity.not_after,
                    "-preserveDN", "-notext", "-create_serial", "-extfile", (records / "extensions.cnf").string()});
  return credential;
}

std::filesystem::path make_private_key(const std::filesystem::path& dir, std::string_view name) {
  const std::filesystem::path key = dir / (std::string(name) + ".key");
  detail::run_tool({detail::kOpenssl, "genpkey", "-algorithm", "EC", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-out", key.string()});
  return key;
}

}  // namespace testbed

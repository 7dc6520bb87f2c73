/*
 * Fills a settings builder from OpenLDAP's client files: the certificate paths come from .ldaprc
 * in the home directory, the URL from the first system file that exists. The personal file is read
 * before the system one, and an error in it ends the call. Files that are absent are no error;
 * their fields simply stay as they were, and the caller finds out what is missing when it builds.
 */
#include <string_view>

#include <sys/stat.h>

#include "directory/log/log.h"
#include "directory/log/targets.h"
#include "directory/settings/config_lines.h"
#include "directory/settings/connect_settings.h"
#include "directory/settings/home_directory.h"
#include "directory/settings/read_config_file.h"
#include "directory/support/utf8.h"

namespace directory {
namespace {

// Follows symbolic links; any failure, not only a missing file, means the file is passed over.
bool has_status(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// A path may hold bytes that are not UTF-8, so it is repaired before it is quoted for the log.
std::string rendered_path(const std::filesystem::path& path) { return log::quoted(replace_invalid_utf8(path.native())); }

// `name` is how the DEBUG record calls the file.
std::expected<std::string, OpenLdapSettingsError> read_settings_file(std::string_view name,
                                                                     const std::filesystem::path& path) {
  log::record(log::Level::Debug, log::connection_target, "Using {} at {}", name, rendered_path(path));
  auto text = read_config_file(path);
  if (!text) {
    return std::unexpected(OpenLdapSettingsError{display_text(text.error())});
  }
  return std::move(*text);
}

// Pairs a keyword with a pointer to the builder member it sets, so that one loop can serve all the
// fields.
struct PersonalKeyword {
  std::string_view keyword;
  std::optional<std::string> ConnectSettingsBuilder::*field;
};

// Tested in this order on every line. No keyword is a prefix of another, so a line sets at
// most one field.
constexpr PersonalKeyword personal_keywords[] = {
    {"TLS_CACERT", &ConnectSettingsBuilder::ca_cert_path},
    {"TLS_CERT", &ConnectSettingsBuilder::client_cert_path},
    {"TLS_KEY", &ConnectSettingsBuilder::client_key_path},
};

std::expected<void, OpenLdapSettingsError> read_personal_file(ConnectSettingsBuilder& builder,
                                                             const std::filesystem::path& path) {
  const auto text = read_settings_file(".ldaprc", path);
  if (!text) {
    return std::unexpected(text.error());
  }
  for (const std::string_view line : split_config_lines(*text)) {
    for (const auto& [keyword, field] : personal_keywords) {
      if (const auto value = keyword_value(line, keyword)) {
        log::record(log::Level::Debug, log::connection_target, "Extracted .ldaprc {} value {}", keyword, *value);
        // Copied into a string the builder owns, because the file's text is destroyed on return.
        // Each match overwrites the field, so the last of several TLS_CERT lines wins.
        builder.*field = std::string{*value};
      }
    }
  }
  return {};
}

std::expected<void, OpenLdapSettingsError> read_system_file(ConnectSettingsBuilder& builder,
                                                           const std::filesystem::path& path) {
  const auto text = read_settings_file("ldap.conf", path);
  if (!text) {
    return std::unexpected(text.error());
  }
  for (const std::string_view line : split_config_lines(*text)) {
    if (const auto value = keyword_value(line, "URI")) {
      log::record(log::Level::Debug, log::connection_target, "Extracted ldap.conf URI value {}", *value);
      // As in the personal file, a later URI line replaces an earlier one.
      builder.url = std::string{*value};
    }
  }
  return {};
}

}  // namespace

std::expected<void, OpenLdapSettingsError> read_openldap_settings(ConnectSettingsBuilder& builder,
                                                                  const SystemConfigPaths& system_paths) {
  const log::Span span{log::Level::Info, log::connection_target, "read_openldap_settings"};
  const auto home = home_directory();
  // Without a home directory the system files are not looked at either, and the builder is left
  // untouched with success returned.
  if (!home) {
    return {};
  }

  // The test is for existence only: a file that is there but cannot be read, or a directory of
  // that name, passes it and then stops the call with the read error.
  if (const auto personal_file = *home / ".ldaprc"; has_status(personal_file)) {
    if (auto read = read_personal_file(builder, personal_file); !read) {
      return read;
    }
  }

  // The second choice stands in only for a missing first one, not for one without a URL.
  const auto& system_file = has_status(system_paths[0]) ? system_paths[0] : system_paths[1];
  // Needed for the second path, which has not been tested yet; when neither exists, the URL is
  // left as it was.
  if (has_status(system_file)) {
    return read_system_file(builder, system_file);
  }
  return {};
}

}  // namespace directory

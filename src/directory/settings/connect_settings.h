// The four connection settings and how they are read from the OpenLDAP client configuration.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace directory {

// Used exactly as read: no trimming, no expansion; relative paths are resolved against the
// working directory when the files are opened.
struct ConnectSettings {
  std::string ca_cert_path;
  std::string client_cert_path;
  std::string client_key_path;
  std::string url;
};

// "ConnectSettings { ca_cert_path: \"...\", client_cert_path: \"...\", ... }".
std::string diagnostic_rendering(const ConnectSettings& settings);

// The builder still lacked a field; the first absent one in declaration order is named.
struct SettingsBuildError {
  std::string missing_field;  // "`{}` must be initialized"
};
std::string display_text(const SettingsBuildError& error);

// A configuration file exists but cannot be read.
struct OpenLdapSettingsError {
  std::string file_error;  // "failed to open file `...`: ..." or "failed to read from file `...`: ..."
};
std::string display_text(const OpenLdapSettingsError& error);  // "I/O error: {}"

// The settings while they are being gathered; setting a field replaces what it held.
struct ConnectSettingsBuilder {
  std::optional<std::string> ca_cert_path;
  std::optional<std::string> client_cert_path;
  std::optional<std::string> client_key_path;
  std::optional<std::string> url;

  std::expected<ConnectSettings, SettingsBuildError> build() const;
};

// The system-wide files, first choice then second choice.
using SystemConfigPaths = std::array<std::filesystem::path, 2>;
inline const SystemConfigPaths default_system_config_paths{"/etc/ldap/ldap.conf", "/etc/openldap/ldap.conf"};

using ReadSettingsError = std::variant<OpenLdapSettingsError, SettingsBuildError>;

// Fills the builder from the personal file (the three paths) and the system file (the URL),
// inside the INFO span `read_openldap_settings`. Without a home directory neither file is read.
std::expected<void, OpenLdapSettingsError> read_openldap_settings(
    ConnectSettingsBuilder& builder, const SystemConfigPaths& system_paths = default_system_config_paths);
// "ca.crt", "client.crt" and "client.key" for the paths still absent, inside the INFO span
// `apply_default_settings`; the URL has no default.
void apply_default_settings(ConnectSettingsBuilder& builder);
// Reads the files, then fills the missing paths with the defaults. Settings still incomplete
// after the files, and again after the defaults, are each written as one ERROR record; a file
// that cannot be read is returned at once, without a record.
std::expected<ConnectSettings, ReadSettingsError> read_connect_settings(
    const SystemConfigPaths& system_paths = default_system_config_paths);

}  // namespace directory

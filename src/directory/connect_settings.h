// The four connection settings and how they are read from the OpenLDAP client configuration.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace directory {

// The target of every record written by the connection component.
inline constexpr std::string_view connection_log_target = "directory::connection";

struct ConnectSettings {
  std::string ca_cert_path;
  std::string client_cert_path;
  std::string client_key_path;
  std::string url;
};

// "ConnectSettings { ca_cert_path: \"...\", client_cert_path: \"...\", ... }".
std::string diagnostic_rendering(const ConnectSettings& settings);

struct SettingsBuildError {
  std::string missing_field;  // "`{}` must be initialized"
};
std::string display_text(const SettingsBuildError& error);

struct OpenLdapSettingsError {
  std::string file_error;  // "failed to open file `...`: ..." or "failed to read from file `...`: ..."
};
std::string display_text(const OpenLdapSettingsError& error);  // "I/O error: {}"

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

std::expected<void, OpenLdapSettingsError> read_openldap_settings(
    ConnectSettingsBuilder& builder, const SystemConfigPaths& system_paths = default_system_config_paths);
void apply_default_settings(ConnectSettingsBuilder& builder);
std::expected<ConnectSettings, ReadSettingsError> read_connect_settings(
    const SystemConfigPaths& system_paths = default_system_config_paths);

}  // namespace directory

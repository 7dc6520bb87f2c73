/*
 * Renders settings and their errors as text, and turns gathered settings into a complete
 * ConnectSettings, or into an error naming an absent field.
 */
#include "directory/settings/connect_settings.h"

#include <fmt/format.h>

#include "directory/log/log.h"

namespace directory {

std::string diagnostic_rendering(const ConnectSettings& settings) {
  return fmt::format("ConnectSettings {{ ca_cert_path: {}, client_cert_path: {}, client_key_path: {}, url: {} }}",
                     log::quoted(settings.ca_cert_path), log::quoted(settings.client_cert_path),
                     log::quoted(settings.client_key_path), log::quoted(settings.url));
}

std::string display_text(const SettingsBuildError& error) {
  return fmt::format("`{}` must be initialized", error.missing_field);
}

std::string display_text(const OpenLdapSettingsError& error) { return fmt::format("I/O error: {}", error.file_error); }

std::expected<ConnectSettings, SettingsBuildError> ConnectSettingsBuilder::build() const {
  // The order decides which field is reported: with client_key_path and url both absent, the error
  // names client_key_path. Pointers spare copying the strings for the check.
  const std::pair<const std::optional<std::string>*, std::string_view> fields[] = {
      {&ca_cert_path, "ca_cert_path"},
      {&client_cert_path, "client_cert_path"},
      {&client_key_path, "client_key_path"},
      {&url, "url"},
  };
  for (const auto& [value, name] : fields) {
    // Only presence counts: a field set to an empty string passes.
    if (!value->has_value()) {
      return std::unexpected(SettingsBuildError{std::string{name}});
    }
  }
  // The loop has returned unless all four hold a value, which these dereferences require.
  return ConnectSettings{*ca_cert_path, *client_cert_path, *client_key_path, *url};
}

}  // namespace directory

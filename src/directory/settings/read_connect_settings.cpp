/*
 * Builds the connection settings in up to two attempts over one builder: from what the OpenLDAP
 * files gave, then with default certificate paths in the gaps. A failure to read the files ends
 * the call before either attempt.
 */
#include "directory/settings/connect_settings.h"
#include "directory/log/log.h"
#include "directory/log/targets.h"

namespace directory {

// Fills only fields without a value, so paths from the files win. The URL gets no default here.
void apply_default_settings(ConnectSettingsBuilder& builder) {
  const log::Span span{log::Level::Info, log::connection_target, "apply_default_settings"};
  if (!builder.ca_cert_path) {
    builder.ca_cert_path = "ca.crt";
  }
  if (!builder.client_cert_path) {
    builder.client_cert_path = "client.crt";
  }
  if (!builder.client_key_path) {
    builder.client_key_path = "client.key";
  }
}

std::expected<ConnectSettings, ReadSettingsError> read_connect_settings(const SystemConfigPaths& system_paths) {
  ConnectSettingsBuilder builder;
  if (auto read = read_openldap_settings(builder, system_paths); !read) {
    return std::unexpected(std::move(read.error()));
  }
  auto from_files = builder.build();
  if (from_files) {
    return std::move(*from_files);
  }
  log::record(log::Level::Error, log::connection_target,
              "Building of ConnectSettings based on OpenLDAP config files failed: {}", display_text(from_files.error()));

  // The same builder goes on, so build() must leave its fields in place: with only TLS_CERT read,
  // just ca.crt and client.key are added.
  apply_default_settings(builder);
  auto with_defaults = builder.build();
  if (!with_defaults) {
    log::record(log::Level::Error, log::connection_target,
                "Building of ConnectSettings based on OpenLDAP config files and substituting default values for "
                "missing values failed: {}",
                display_text(with_defaults.error()));
    return std::unexpected(std::move(with_defaults.error()));
  }
  return std::move(*with_defaults);
}

}  // namespace directory

/*
 * Opens a session from the configured settings: reads them and passes them to
 * connect_with_settings, or converts a settings failure to a connect error and returns it before
 * any connection is tried.
 */
#include <type_traits>
#include <variant>

#include "directory/log/log.h"
#include "directory/log/targets.h"
#include "directory/session/session.h"

namespace directory {
namespace {

DirectoryConnectError settings_failure(ReadSettingsError error) {
  return std::visit(
      [](auto&& inner) -> DirectoryConnectError {
        using Inner = std::decay_t<decltype(inner)>;
        // Decided at compile time for each alternative, since neither cause can be built from the
        // other's error type.
        if constexpr (std::is_same_v<Inner, OpenLdapSettingsError>) {
          return {DirectoryConnectError::OpenLdapSettings{std::move(inner)}};
        } else {
          return {DirectoryConnectError::SettingsBuild{std::move(inner)}};
        }
      },
      std::move(error));
}

}  // namespace

asio::awaitable<std::expected<DirectorySession, DirectoryConnectError>> open_directory_session(
    asio::any_io_executor driver_executor, ldap::ConnectionLimits limits) {
  const log::Span span(log::Level::Info, log::connection_target, "open_directory_session");
  auto settings = read_connect_settings();
  if (!settings) {
    co_return std::unexpected(settings_failure(std::move(settings.error())));
  }
  // The callee takes the settings by reference; awaiting it here keeps this coroutine's frame,
  // which owns them, alive until the attempt ends.
  co_return co_await connect_with_settings(*settings, std::move(driver_executor), limits);
}

}  // namespace directory

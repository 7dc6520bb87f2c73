// The one session a run holds with the directory: the bound connection and the base DN.
#pragma once

#include <expected>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "directory/ldap/io/connection.h"
#include "directory/session/connect_error.h"
#include "directory/settings/connect_settings.h"

namespace directory {

struct DirectorySession {
  ldap::Connection connection;
  std::string base_dn;
};

// Reads the settings, connects, binds with SASL EXTERNAL and derives the base DN. The connection
// driver and its socket run on `driver_executor`. The programs keep the default limits; the
// connection's own comments say what they bound.
asio::awaitable<std::expected<DirectorySession, DirectoryConnectError>> open_directory_session(
    asio::any_io_executor driver_executor, ldap::ConnectionLimits limits = {});

// The same from given settings. The three PEM files are read and checked whatever the URL's
// scheme, before anything goes over the network.
asio::awaitable<std::expected<DirectorySession, DirectoryConnectError>> connect_with_settings(
    const ConnectSettings& settings, asio::any_io_executor driver_executor, ldap::ConnectionLimits limits = {});

}  // namespace directory

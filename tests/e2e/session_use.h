// Opening a directory session and using it once, as the session tests and the session program
// both do: the outcome is the base DN and the entry found there, or the failure's display text.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "directory/settings/connect_settings.h"

namespace directory::session_use {

struct OpenedSession {
  std::string base_dn;
  std::string entry_at_base;  // the DN that the bound connection finds at the base
};
using Outcome = std::expected<OpenedSession, std::string>;

// With the settings given, or with those of the configuration files, as open_directory_session reads them.
// The connection driver runs on `driver_executor`.
asio::awaitable<Outcome> connect_and_use(ConnectSettings settings, asio::any_io_executor driver_executor);
asio::awaitable<Outcome> open_and_use(asio::any_io_executor driver_executor);

// A routine given the executor of a worker thread for the connection driver.
using Routine = std::function<asio::awaitable<Outcome>(asio::any_io_executor)>;

// Runs the routine on the main thread of a runtime of its own, as the frame does: the connection
// driver on the workers, the routine's replies back on the main thread.
Outcome run(const Routine& routine);

// "session with base DN ..." or the failure's text.
std::string text_of(const Outcome& outcome);

}  // namespace directory::session_use

// Opening a directory session and using it once, as the session tests and the session program
// both do: the outcome is the base DN and the entry found there, or the failure's display text.
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "directory/connect_settings.h"

namespace directory::session_use {

struct OpenedSession {
  std::string base_dn;
  std::string entry_at_base;  // the DN that the bound connection finds at the base
};
using Outcome = std::expected<OpenedSession, std::string>;

// With the settings given, or with those of the configuration files, as open_directory_session reads them.
asio::awaitable<Outcome> connect_and_use(ConnectSettings settings);
asio::awaitable<Outcome> open_and_use();

// Runs the routine on the main thread of a runtime of its own, as the frame does: the connection
// driver on the workers, the routine's replies back on the main thread.
Outcome run(asio::awaitable<Outcome> routine);

// "session with base DN ..." or the failure's text.
std::string text_of(const Outcome& outcome);

}  // namespace directory::session_use

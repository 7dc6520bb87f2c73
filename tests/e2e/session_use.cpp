/*
 * Opens a directory session, tries it with one search and reduces the result to a value the tests
 * can compare. Both openers hand their result to use_session, so a failure to open and a failure
 * to search come out alike, as text. run() drives such a routine on a fresh runtime and blocks
 * until its completion handler has stored the outcome.
 */
#include "session_use.h"

#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>

#include "directory/frame/frame.h"
#include "directory/session/session.h"

namespace directory::session_use {
namespace {

asio::awaitable<Outcome> use_session(std::expected<DirectorySession, DirectoryConnectError> session) {
  if (!session) {
    co_return std::unexpected(display_text(session.error()));
  }
  // Base scope matches at most the base entry, and the attribute "1.1" asks for none of its
  // attributes, so the DN is what comes back.
  ldap::SearchRequest base_entry{.base = session->base_dn,
                                 .scope = ldap::SearchScope::BaseObject,
                                 .filter = std::string("(objectClass=*)"),
                                 .attributes = {std::string("1.1")}};
  auto found = co_await session->connection.search(std::move(base_entry));
  if (!found) {
    co_return std::unexpected("search: " + display_text(found.error()));
  }
  if (!found->result.is_success() || found->entries.size() != 1) {
    co_return std::unexpected("search: " + ldap::render_result(found->result));
  }
  co_return OpenedSession{session->base_dn, found->entries.front().dn};
}

}  // namespace

asio::awaitable<Outcome> connect_and_use(ConnectSettings settings, asio::any_io_executor driver_executor) {
  auto session = co_await connect_with_settings(settings, std::move(driver_executor));
  co_return co_await use_session(std::move(session));
}

asio::awaitable<Outcome> open_and_use(asio::any_io_executor driver_executor) {
  auto session = co_await open_directory_session(std::move(driver_executor));
  co_return co_await use_session(std::move(session));
}

Outcome run(const Routine& routine) {
  Runtime runtime;
  auto& main_context = runtime.main_context();
  // Keeps main_context.run() from returning while the routine waits on a worker and the main
  // context has nothing queued; the completion handler releases it.
  auto keep_main = asio::make_work_guard(main_context);
  std::optional<Outcome> outcome;
  asio::co_spawn(main_context, routine(runtime.next_worker()), [&](std::exception_ptr escaped, Outcome result) {
    outcome = escaped ? Outcome(std::unexpected("exception")) : std::move(result);
    keep_main.reset();
  });
  main_context.run();
  return std::move(*outcome);
}

std::string text_of(const Outcome& outcome) {
  return outcome ? "session with base DN " + outcome->base_dn : outcome.error();
}

}  // namespace directory::session_use

// The entry routine shared by both programs: runtime, logging, the top-level routine, exit status.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace directory {

// The executor of the runtime's worker threads, which carry background tasks (the connection
// driver and its socket).
asio::any_io_executor worker_executor();

// Writes the document and one line feed to standard output in one write. A failed write is a
// fatal stop: abort report on standard error, exit status 101.
void print_document(std::string_view document);

// Runs `do_search` on the main thread inside the INFO span `do_search` of `target` and returns
// the exit status: 0 on success; on failure the display text is written as one ERROR record
// and the process ends at once with status 1. Fatal stops end it with 101.
int run_frame(std::string_view target, std::function<asio::awaitable<std::optional<std::string>>()> do_search);

// The typed form: every error value E has a display text, `display_text(const E&)`.
template <class E>
int run_program(std::string_view target, asio::awaitable<std::expected<void, E>> (*do_search)()) {
  return run_frame(target, [do_search]() -> asio::awaitable<std::optional<std::string>> {
    auto outcome = co_await do_search();
    if (outcome) {
      co_return std::nullopt;
    }
    co_return display_text(outcome.error());
  });
}

}  // namespace directory

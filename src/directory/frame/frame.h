// The entry routine shared by both programs: runtime, logging, the top-level routine, exit status.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "directory/frame/command_line.h"
#include "directory/frame/runtime.h"
#include "directory/log/fatal_stop.h"
#include "directory/log/log.h"

namespace directory {

using log::fatal_stop;

// Writes `text` and one line feed to standard output in one write. A failed write is a fatal
// stop whose report names `what` (such as "the help text"): abort report on standard error,
// exit status 101.
void print_line(std::string_view what, std::string_view text);

// Writes the JSON document, handed out in pieces, and a line feed as the last output of the run:
// a log record that comes later (the connection's end, noticed meanwhile) is dropped, so the
// document stays the last line. The pieces are written straight from where they are held, in as
// many gathering writes as it takes and all under the lock of the log records, so the document
// is never copied together and no record lands inside its line. A failed write is a fatal stop,
// as for `print_line`.
void print_document(const log::PieceSource& pieces);
// The same for a document in one text.
void print_document(std::string_view document);

// The top-level routine, given the executor of the worker thread for its background tasks (the
// connection driver and its socket).
using TopLevelRoutine = std::function<asio::awaitable<std::optional<std::string>>(asio::any_io_executor worker)>;

// Answers the command line first (`answer_command_line`, with `target` as the program's name);
// when it asks for the usual run, runs `do_search` on the main thread inside the INFO span
// `do_search` of `target` and returns the exit status: 0 on success; on failure the display
// text is written as one ERROR record and the process ends at once with status 1. Fatal stops
// end it with 101.
int run_frame(std::string_view target, TopLevelRoutine do_search, const CommandLine& command_line = {});

template <class E>
using TypedRoutine = asio::awaitable<std::expected<void, E>> (*)(asio::any_io_executor);

// The routine's failure as its display text. The routine is a parameter, so the coroutine's
// frame holds its own copy and depends on no caller keeping anything alive.
template <class E>
asio::awaitable<std::optional<std::string>> failure_text(TypedRoutine<E> do_search, asio::any_io_executor worker) {
  auto outcome = co_await do_search(std::move(worker));
  if (outcome) {
    co_return std::nullopt;
  }
  co_return display_text(outcome.error());
}

// The typed form: every error value E has a display text, `display_text(const E&)`.
template <class E>
int run_program(std::string_view target, const CommandLine& command_line, TypedRoutine<E> do_search) {
  return run_frame(
      target,
      [do_search](asio::any_io_executor worker) { return failure_text<E>(do_search, std::move(worker)); },
      command_line);
}

}  // namespace directory

// The entry routine shared by both programs: runtime, logging, the top-level routine, exit status.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "directory/frame/command_line.h"
#include "directory/log/fatal_stop.h"
#include "directory/log/log.h"

namespace directory {

// The asynchronous runtime: an I/O context that the calling thread runs for the top-level
// routine, and a pool of worker threads (one per hardware thread), each running an I/O context
// of its own for background tasks. A worker's thread starts when the worker is first handed out,
// the first one at once: a run uses one of them, and idle threads cost start-up time.
class Runtime {
 public:
  // Throws std::system_error when the I/O driver or the threads cannot be set up.
  Runtime();
  // Shuts the runtime down: the workers stop, whatever they still had is dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  Runtime(Runtime&&) = delete;
  Runtime& operator=(Runtime&&) = delete;

  asio::io_context& main_context() { return main_; }
  // The executor of the next worker thread in turn. A task started there stays on that thread.
  // Throws std::system_error when the worker's thread cannot be started.
  asio::any_io_executor next_worker();

 private:
  // A task keeps to one thread, so the many small steps of a connection driver (each read, each
  // decoded reply) follow each other on the thread that runs it. With one context shared by
  // all workers, each step would wake another idle thread and hand the work over, and that
  // handing over would cost more than the steps themselves.
  struct Worker {
    asio::io_context context{1};  // run by one thread only
    asio::executor_work_guard<asio::io_context::executor_type> keep{context.get_executor()};
    std::thread thread;  // not started before the worker is handed out
  };

  // Starts the worker's thread unless it runs already or the runtime is shutting down.
  void start(Worker& worker);
  void stop_workers();

  asio::io_context main_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_worker_{0};
  std::mutex starting_;
  bool stopping_ = false;  // guarded by starting_
};

using log::fatal_stop;

// Writes `text` and one line feed to standard output in one write. A failed write is a fatal
// stop whose report names `what` (such as "the document"): abort report on standard error,
// exit status 101.
void print_line(std::string_view what, std::string_view text);

// `print_line` for the JSON document.
void print_document(std::string_view document);
// The same for a document handed out in pieces: written straight from where they are held, in as
// many gathering writes as it takes and all under the lock of the log records, so the document
// is never copied together and no record lands inside its line.
void print_document(const log::PieceSource& pieces);

// The top-level routine, given the executor of the worker thread for its background tasks (the
// connection driver and its socket).
using TopLevelRoutine = std::function<asio::awaitable<std::optional<std::string>>(asio::any_io_executor worker)>;

// Answers the command line first (`answer_command_line`, with `target` as the program's name);
// when it asks for the usual run, runs `do_search` on the main thread inside the INFO span
// `do_search` of `target` and returns the exit status: 0 on success; on failure the display
// text is written as one ERROR record and the process ends at once with status 1. Fatal stops
// end it with 101.
int run_frame(std::string_view target, TopLevelRoutine do_search, const CommandLine& command_line = {});

// The typed form: every error value E has a display text, `display_text(const E&)`.
template <class E>
int run_program(std::string_view target, const CommandLine& command_line,
                asio::awaitable<std::expected<void, E>> (*do_search)(asio::any_io_executor)) {
  return run_frame(
      target,
      [do_search](asio::any_io_executor worker) -> asio::awaitable<std::optional<std::string>> {
        auto outcome = co_await do_search(std::move(worker));
        if (outcome) {
          co_return std::nullopt;
        }
        co_return display_text(outcome.error());
      },
      command_line);
}

}  // namespace directory

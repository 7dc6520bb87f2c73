#include "directory/frame/frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "directory/frame/leak_check.h"
#include "directory/log/log.h"
#include "directory/support/os_error.h"

namespace directory {
namespace {

std::string describe(const std::system_error& error) {
  const auto& category = error.code().category();
  if (category == std::system_category() || category == std::generic_category() ||
      category == asio::error::get_system_category()) {
    return os_error_text(error.code().value());
  }
  return error.what();
}

std::string describe(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

// A closed standard stream would hand its number to the next descriptor opened (the runtime's
// epoll and event descriptors, sockets), and writes meant for the stream would land there. A
// read-only /dev/null in its place keeps the number taken and lets writes fail with EBADF, as
// they do on the closed stream.
void occupy_closed_standard_streams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) == -1 && errno == EBADF) {
      const int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (placeholder >= 0 && placeholder != stream) {
        close(placeholder);
      }
    }
  }
}

// Asio sets up its I/O and timer machinery (epoll, timer and event descriptors) when the first
// timer or socket is made. Making a timer here makes a system that refuses it fail the building
// of the runtime, not some later operation. Only the workers get it: the main thread's context
// never waits on a socket, so without the machinery it sleeps on a condition variable, and a
// reply handed to it wakes it without interrupting an epoll wait.
void set_up_io_machinery(asio::io_context& context) { const asio::steady_timer timer(context); }

asio::awaitable<std::optional<std::string>> run_in_span(std::string target, TopLevelRoutine do_search,
                                                        asio::any_io_executor worker) {
  const log::Span span(log::Level::Info, target, "do_search");
  co_return co_await do_search(std::move(worker));
}

}  // namespace

Runtime::Runtime() {
  try {
    const unsigned count = std::max(1U, std::thread::hardware_concurrency());
    workers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      set_up_io_machinery(workers_.emplace_back(std::make_unique<Worker>())->context);
    }
    // A system that refuses threads fails the building of the runtime, not some later task.
    start(*workers_.front());
  } catch (...) {
    stop_workers();
    throw;
  }
}

Runtime::~Runtime() { stop_workers(); }

asio::any_io_executor Runtime::next_worker() {
  Worker& worker = *workers_[next_worker_.fetch_add(1) % workers_.size()];
  start(worker);
  return worker.context.get_executor();
}

void Runtime::start(Worker& worker) {
  const std::lock_guard lock(starting_);
  if (stopping_ || worker.thread.joinable()) {
    return;
  }
  worker.thread = std::thread([&context = worker.context] {
    try {
      context.run();
    } catch (...) {
      fatal_stop(fmt::format("A worker thread stopped on an uncaught exception: {}", describe(std::current_exception())));
    }
  });
}

void Runtime::stop_workers() {
  for (const auto& worker : workers_) {
    worker->keep.reset();
    worker->context.stop();
  }
  {
    const std::lock_guard lock(starting_);
    stopping_ = true;
  }
  // No thread starts any more; joining under the lock would wait for a worker that waits for it.
  for (const auto& worker : workers_) {
    if (worker->thread.joinable()) {
      worker->thread.join();
    }
  }
}

namespace {

// Standard output that cannot be written leaves nowhere to report anything else.
void stop_unless_written(std::string_view what, const std::expected<void, log::OutputWriteError>& written) {
  if (!written) {
    fatal_stop(fmt::format("Failed writing {} to standard output: {}", what, display_text(written.error())));
  }
}

}  // namespace

void print_line(std::string_view what, std::string_view text) {
  stop_unless_written(what, log::write_output(text, "\n"));
}

void print_document(std::string_view document) { print_line("the document", document); }

void print_document(const log::PieceSource& pieces) {
  const log::PieceSource line = [&pieces](std::span<std::string_view> batch) {
    std::size_t count = pieces(batch);
    if (count < batch.size()) {
      batch[count++] = "\n";
    }
    return count;
  };
  stop_unless_written("the document", log::write_output(line));
}

int run_frame(std::string_view target, TopLevelRoutine do_search, const CommandLine& command_line) {
  // A reader that went away must show up as EPIPE from write, not as death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  occupy_closed_standard_streams();

  // Before anything is built or read, so that help, version and a refused argument contact no
  // server.
  if (const std::optional<int> answered = answer_command_line(target, command_line)) {
    return *answered;
  }

  std::optional<Runtime> runtime;
  asio::any_io_executor worker;
  try {
    runtime.emplace();
    worker = runtime->next_worker();
  } catch (const std::system_error& error) {
    fatal_stop(fmt::format("Failed building the Runtime: {}", describe(error)));
  } catch (const std::exception& error) {
    fatal_stop(fmt::format("Failed building the Runtime: {}", error.what()));
  }

  if (auto installed = log::install(); !installed) {
    fatal_stop(fmt::format("Unable to install global subscriber: {}", display_text(installed.error())));
  }

  auto& main_context = runtime->main_context();
  // The routine may wait on work of the worker threads that the main context does not count
  // as its own; it must not run out of work before the routine has finished.
  auto keep_main = asio::make_work_guard(main_context);
  std::optional<std::string> failure;
  std::exception_ptr escaped;
  asio::co_spawn(main_context, run_in_span(std::string(target), std::move(do_search), std::move(worker)),
                 [&](std::exception_ptr exception, std::optional<std::string> outcome) {
                   escaped = std::move(exception);
                   failure = std::move(outcome);
                   keep_main.reset();
                 });
  try {
    main_context.run();
  } catch (...) {
    escaped = std::current_exception();
  }
  if (escaped) {
    fatal_stop(fmt::format("The top-level routine stopped on an uncaught exception: {}", describe(escaped)));
  }

  if (failure) {
    log::emit(log::Level::Error, target, *failure);
    // _Exit skips the exit handlers, the sanitizers' leak check among them; what the failed
    // routine left unreachable would otherwise go unseen.
    check_for_leaks();
    std::_Exit(1);
  }
  runtime.reset();
  return 0;
}

}  // namespace directory

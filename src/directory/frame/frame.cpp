#include "directory/frame/frame.h"

#include <fcntl.h>
#include <unistd.h>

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
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "directory/support/exception_text.h"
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

asio::awaitable<std::optional<std::string>> run_in_span(std::string target, TopLevelRoutine do_search,
                                                        asio::any_io_executor worker) {
  const log::Span span(log::Level::Info, target, "do_search");
  co_return co_await do_search(std::move(worker));
}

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

void print_document(const log::PieceSource& pieces) {
  const log::PieceSource line = [&pieces](std::span<std::string_view> batch) {
    std::size_t count = pieces(batch);
    if (count < batch.size()) {
      batch[count++] = "\n";
    }
    return count;
  };
  stop_unless_written("the document", log::write_final_output(line));
}

void print_document(std::string_view document) {
  // Fewer pieces than the batch holds end the document.
  print_document([document](std::span<std::string_view> batch) {
    batch[0] = document;
    return std::size_t{1};
  });
}

int run_frame(std::string_view target, TopLevelRoutine do_search, const CommandLine& command_line) {
  // OpenSSL's clean-up at exit frees only memory that the process's end gives back anyway, and
  // takes longer than a run's requests. The choice holds only if made before OpenSSL starts.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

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
    fatal_stop(fmt::format("The top-level routine stopped on an uncaught exception: {}", exception_text(escaped)));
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

#include "directory/frame/runtime.h"

#include <algorithm>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "directory/support/exception_text.h"
#include "directory/log/fatal_stop.h"

namespace directory {
namespace {

// Asio sets up its I/O and timer machinery (epoll, timer and event descriptors) when the first
// timer or socket is made. Making a timer when the worker starts makes a system that refuses it
// fail there, not in some later operation. Only the workers get it: the main thread's context
// never waits on a socket, so without the machinery it sleeps on a condition variable, and a
// reply handed to it wakes it without interrupting an epoll wait.
void set_up_io_machinery(asio::io_context& context) { const asio::steady_timer timer(context); }

}  // namespace

Runtime::Runtime() {
  try {
    const unsigned count = std::max(1U, std::thread::hardware_concurrency());
    workers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      workers_.push_back(std::make_unique<Worker>());
    }
    // A system that refuses descriptors or threads fails the building of the runtime, not some
    // later task.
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
  set_up_io_machinery(worker.context);
  worker.thread = std::thread([&context = worker.context] {
    try {
      context.run();
    } catch (...) {
      log::fatal_stop(fmt::format("A worker thread stopped on an uncaught exception: {}",
                             exception_text(std::current_exception())));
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

}  // namespace directory

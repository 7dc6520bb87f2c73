// The runtime that both programs run on: the main thread's context and the worker threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace directory {

// The asynchronous runtime: an I/O context that the calling thread runs for the top-level
// routine, and a pool of worker threads (one per hardware thread), each running an I/O context
// of its own for background tasks. A worker's thread, and its context's I/O machinery, start
// when the worker is first handed out, the first one at once: a run uses one of them, and idle
// threads and descriptors cost start-up time.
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
  // Throws std::system_error when the worker's I/O machinery or thread cannot be started.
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

  // Sets up the worker's I/O machinery and starts its thread, unless it runs already or the
  // runtime is shutting down.
  void start(Worker& worker);
  void stop_workers();

  asio::io_context main_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_worker_{0};
  std::mutex starting_;
  bool stopping_ = false;  // guarded by starting_
};

}  // namespace directory

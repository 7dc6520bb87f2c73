// The two sides of the runtime as the programs have them: the caller's io_context, run on the
// test's own thread, and a worker thread that carries the connection driver and its socket.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace directory::ldap::test_support {

class IoHarness {
 public:
  IoHarness()
      : worker_thread_([this] {
          worker_.run();
          worker_ran_out_.set_value();
        }) {}
  ~IoHarness() {
    worker_.stop();
    worker_thread_.join();
  }
  IoHarness(const IoHarness&) = delete;
  IoHarness& operator=(const IoHarness&) = delete;

  asio::any_io_executor worker_executor() { return worker_.get_executor(); }
  asio::io_context& main_context() { return main_; }

  // Runs `routine` on the caller's context until it finishes; nothing when it has not finished
  // within `bound`, which fails the test: a hang shows as a failure, not as a stuck test.
  template <class T>
  std::optional<T> run(asio::awaitable<T> routine, std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::optional<T> outcome;
    asio::co_spawn(main_, std::move(routine), [&outcome](std::exception_ptr failure, T value) {
      if (failure) {
        std::rethrow_exception(failure);
      }
      outcome.emplace(std::move(value));
    });
    main_.restart();
    main_.run_for(bound);
    EXPECT_TRUE(outcome.has_value()) << "the routine did not finish";
    return outcome;
  }

  // True when the worker runs out of work within `bound`: every task on it, the driver
  // included, has ended.
  bool worker_finishes(std::chrono::seconds bound = std::chrono::seconds(10)) {
    guard_.reset();
    return worker_finished_.wait_for(bound) == std::future_status::ready;
  }

 private:
  // Declared first, so that it outlives the worker, whose leftover tasks may refer to it.
  asio::io_context main_;
  asio::io_context worker_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(worker_);
  std::promise<void> worker_ran_out_;  // set when the worker's run() returns
  std::future<void> worker_finished_ = worker_ran_out_.get_future();
  std::thread worker_thread_;
};

}  // namespace directory::ldap::test_support

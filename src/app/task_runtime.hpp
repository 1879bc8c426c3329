#pragma once
// The task runtime: a pool for asynchronous commands and background jobs, a separate pool for blocking
// work (dictation start and stop, file hashing), and timers. Every job runs inside a catch-all: an escaped
// exception is reported on standard error and never takes the process down.
//
// Each pool starts its threads when its first job arrives, so a process that runs no job (most headless
// commands) starts none. A pool whose threads cannot be started fails that job: `spawn_blocking`'s future
// carries the failure, the fire-and-forget calls report it on standard error.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace kestro::app {

class TaskRuntime {
 public:
  TaskRuntime(std::size_t worker_threads, std::size_t blocking_threads);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Fire-and-forget background job on the worker pool.
  void spawn(std::function<void()> job, std::string what = "task");
  // Fire-and-forget job on the blocking pool.
  void spawn_blocking_detached(std::function<void()> job, std::string what = "blocking task");

  // A job on the blocking pool whose result arrives through a future. The shared state lives in the
  // future, never on the caller's stack, so a caller that stops waiting leaves nothing dangling.
  template <class F>
  auto spawn_blocking(F job) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    try {
      post_blocking([promise, job = std::move(job)]() mutable {
        try {
          if constexpr (std::is_void_v<R>) {
            job();
            promise->set_value();
          } else {
            promise->set_value(job());
          }
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      });
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
    return future;
  }

  // Runs `job` on the worker pool after `delay`; the returned handle cancels it when it has not run yet.
  class TimerHandle {
   public:
    void cancel();
    struct Shared;
    std::shared_ptr<Shared> shared;
  };
  TimerHandle run_after(std::chrono::milliseconds delay, std::function<void()> job);

  // Blocks until every job spawned so far, and every job those spawned, has finished (tests). Timers
  // are not waited for.
  void wait_until_idle();

  // Stops accepting jobs, cancels pending timers and joins every thread. Idempotent.
  void shutdown();

 private:
  // Throws when the blocking pool's threads cannot be started.
  void post_blocking(std::function<void()> job);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `job`, reporting an escaped exception as "<what> panicked: <message>" on standard error.
void run_guarded(const std::function<void()>& job, const std::string& what);

}  // namespace kestro::app

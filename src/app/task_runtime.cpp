#include "app/task_runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <exception>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace kestro::app {

struct TaskRuntime::TimerHandle::Shared {
  std::atomic<bool> cancelled{false};
  std::unique_ptr<asio::steady_timer> timer;
};

void TaskRuntime::TimerHandle::cancel() {
  if (shared) shared->cancelled.store(true);
}

struct TaskRuntime::Impl {
  Impl(std::size_t workers, std::size_t blocking) : worker_pool(workers), blocking_pool(blocking) {}
  asio::thread_pool worker_pool;
  asio::thread_pool blocking_pool;
  std::atomic<bool> stopped{false};
  // Jobs spawned and not yet finished, for `wait_until_idle`.
  std::mutex jobs_mutex;
  std::condition_variable jobs_done;
  std::size_t unfinished_jobs = 0;

  std::function<void()> counted(std::function<void()> job, std::string what) {
    {
      std::lock_guard lock(jobs_mutex);
      ++unfinished_jobs;
    }
    return [this, job = std::move(job), what = std::move(what)] {
      run_guarded(job, what);
      std::lock_guard lock(jobs_mutex);
      if (--unfinished_jobs == 0) jobs_done.notify_all();
    };
  }
};

void run_guarded(const std::function<void()>& job, const std::string& what) {
  try {
    job();
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "%s panicked: %s\n", what.c_str(), ex.what());
  } catch (...) {
    std::fprintf(stderr, "%s panicked\n", what.c_str());
  }
}

TaskRuntime::TaskRuntime(std::size_t worker_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(worker_threads, blocking_threads)) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::spawn(std::function<void()> job, std::string what) {
  if (impl_->stopped.load()) return;
  asio::post(impl_->worker_pool, impl_->counted(std::move(job), std::move(what)));
}

void TaskRuntime::spawn_blocking_detached(std::function<void()> job, std::string what) {
  if (impl_->stopped.load()) return;
  asio::post(impl_->blocking_pool, impl_->counted(std::move(job), std::move(what)));
}

TaskRuntime::TimerHandle TaskRuntime::run_after(std::chrono::milliseconds delay, std::function<void()> job) {
  TimerHandle handle{std::make_shared<TimerHandle::Shared>()};
  if (impl_->stopped.load()) {
    handle.shared->cancelled.store(true);
    return handle;
  }
  handle.shared->timer = std::make_unique<asio::steady_timer>(impl_->worker_pool.get_executor(), delay);
  handle.shared->timer->async_wait([shared = handle.shared, job = std::move(job)](const std::error_code& ec) {
    if (ec || shared->cancelled.load()) return;
    run_guarded(job, "timer");
  });
  return handle;
}

void TaskRuntime::shutdown() {
  if (impl_->stopped.exchange(true)) return;
  impl_->worker_pool.stop();
  impl_->blocking_pool.join();
  impl_->worker_pool.join();
  // Jobs that never started are gone with the pools.
  std::lock_guard lock(impl_->jobs_mutex);
  impl_->unfinished_jobs = 0;
  impl_->jobs_done.notify_all();
}

void TaskRuntime::wait_until_idle() {
  std::unique_lock lock(impl_->jobs_mutex);
  impl_->jobs_done.wait(lock, [this] { return impl_->unfinished_jobs == 0; });
}

}  // namespace kestro::app


/*
 * Runs jobs on two asio thread pools, each built on its first job: a worker pool for spawn and
 * timers, and a blocking pool for blocking work. Jobs from spawn and spawn_blocking_detached are
 * wrapped by Impl::counted, which keeps the count of unfinished jobs that wait_until_idle waits
 * on; jobs from post_blocking are not counted. The stopped flag in Impl turns every later
 * submission into a no-op, and shutdown sets it exactly once before closing the pools.
 */
#include "app/task_runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace kestro::app {

// The timer's completion handler holds its own reference to this object, so the flag and the timer
// outlive a dropped handle until the handler has run.
struct TaskRuntime::TimerHandle::Shared {
  std::atomic<bool> cancelled{false};
  std::unique_ptr<asio::steady_timer> timer;
};

// Only sets the flag: the timer still expires, and its handler then sees the flag and skips the
// job.
void TaskRuntime::TimerHandle::cancel() {
  if (shared) shared->cancelled.store(true);
}

// A thread pool made when its first job arrives.
class LazyPool {
 public:
  explicit LazyPool(std::size_t threads) : threads_(threads) {}

  // Nothing once stopped; throws when the threads cannot be started.
  asio::thread_pool* get() {
    // The mutex orders get against close, so no pool is created once stop or join has begun.
    std::lock_guard lock(mutex_);
    if (stopped_) return nullptr;
    if (!pool_) pool_ = std::make_unique<asio::thread_pool>(threads_);
    return pool_.get();
  }

  // Stops taking jobs; the jobs not yet started are dropped.
  void stop() {
    if (asio::thread_pool* pool = close()) pool->stop();
  }

  // Stops taking jobs and waits until the queued ones have run and the threads ended.
  void join() {
    if (asio::thread_pool* pool = close()) pool->join();
  }

 private:
  asio::thread_pool* close() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    return pool_.get();
  }

  std::size_t threads_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::unique_ptr<asio::thread_pool> pool_;
};

struct TaskRuntime::Impl {
  Impl(std::size_t workers, std::size_t blocking) : worker_pool(workers), blocking_pool(blocking) {}
  LazyPool worker_pool;
  LazyPool blocking_pool;
  std::atomic<bool> stopped{false};

  // Jobs spawned and not yet finished, for `wait_until_idle`.
  std::mutex jobs_mutex;
  std::condition_variable jobs_done;
  std::size_t unfinished_jobs = 0;

  std::function<void()> counted(std::function<void()> job, std::string what);
};

namespace {

void report_unstarted(const std::string& what, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "%s not started: %s\n", what.c_str(), ex.what());
  } catch (...) {
    std::fprintf(stderr, "%s not started\n", what.c_str());
  }
}

}  // namespace

// The count is raised when the job is wrapped, before it is posted. The wrapper lowers it after
// the job, including when an exception escapes, because run_guarded catches everything. The last
// job to finish wakes wait_until_idle.
std::function<void()> TaskRuntime::Impl::counted(std::function<void()> job, std::string what) {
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
  try {
    asio::thread_pool* pool = impl_->worker_pool.get();
    if (!pool) return;
    asio::post(*pool, impl_->counted(std::move(job), what));
  } catch (...) {
    report_unstarted(what, std::current_exception());
  }
}

void TaskRuntime::post_blocking(std::function<void()> job) {
  if (impl_->stopped.load()) return;
  asio::thread_pool* pool = impl_->blocking_pool.get();
  if (!pool) return;
  asio::post(*pool, std::move(job));
}

void TaskRuntime::spawn_blocking_detached(std::function<void()> job, std::string what) {
  if (impl_->stopped.load()) return;
  try {
    asio::thread_pool* pool = impl_->blocking_pool.get();
    if (!pool) return;
    asio::post(*pool, impl_->counted(std::move(job), what));
  } catch (...) {
    report_unstarted(what, std::current_exception());
  }
}

// On a stopped runtime, or when the worker pool cannot be used, the handle comes back already
// cancelled and the job is never scheduled.
TaskRuntime::TimerHandle TaskRuntime::run_after(std::chrono::milliseconds delay, std::function<void()> job) {
  TimerHandle handle{std::make_shared<TimerHandle::Shared>()};
  if (impl_->stopped.load()) {
    handle.shared->cancelled.store(true);
    return handle;
  }
  asio::thread_pool* pool = nullptr;
  try {
    pool = impl_->worker_pool.get();
  } catch (...) {
    report_unstarted("timer", std::current_exception());
  }
  if (!pool) {
    handle.shared->cancelled.store(true);
    return handle;
  }
  handle.shared->timer = std::make_unique<asio::steady_timer>(pool->get_executor(), delay);
  handle.shared->timer->async_wait([shared = handle.shared, job = std::move(job)](const std::error_code& ec) {
    if (ec || shared->cancelled.load()) return;
    run_guarded(job, "timer");
  });
  return handle;
}

void TaskRuntime::shutdown() {
  if (impl_->stopped.exchange(true)) return;
  // Worker jobs not yet started are dropped, while join still runs the queued blocking jobs to the
  // end; any spawn those jobs make returns early, because stopped is already set.
  impl_->worker_pool.stop();
  impl_->blocking_pool.join();
  impl_->worker_pool.join();
  // Jobs that never started are gone with the pools.
  std::lock_guard lock(impl_->jobs_mutex);
  // The dropped jobs never ran their counting wrapper, so the count is reset here; otherwise
  // wait_until_idle would block forever after shutdown.
  impl_->unfinished_jobs = 0;
  impl_->jobs_done.notify_all();
}

void TaskRuntime::wait_until_idle() {
  std::unique_lock lock(impl_->jobs_mutex);
  impl_->jobs_done.wait(lock, [this] { return impl_->unfinished_jobs == 0; });
}

}  // namespace kestro::app


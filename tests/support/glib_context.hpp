#pragma once
// What the test doubles that serve a bus on a thread of their own share: the thread that runs their
// context's loop, running work in that context, and the text of a GLib failure.

#include <glib.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

namespace kestro::testing {

// The failure's message (or "unknown failure"), the error cleared.
inline std::string take_error(GError*& error) {
  std::string text = error ? error->message : "unknown failure";
  g_clear_error(&error);
  return text;
}

// Runs `work` in `context`, whose loop another thread runs, and waits until it has run.
inline void run_in_context(GMainContext* context, std::function<void()> work) {
  struct Job {
    std::function<void()> work;
    std::promise<void> done;
  };
  auto* job = new Job{std::move(work), {}};
  auto finished = job->done.get_future();
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        job->work();
        job->done.set_value();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
  finished.wait();
}

// A thread of its own that runs a context's loop, from `start` until `stop` (or the end of the object).
class ContextLoopThread {
 public:
  ContextLoopThread() = default;
  ContextLoopThread(const ContextLoopThread&) = delete;
  ContextLoopThread& operator=(const ContextLoopThread&) = delete;
  ~ContextLoopThread() { stop(); }

  void start(GMainContext* context) {
    loop_ = g_main_loop_new(context, FALSE);
    thread_ = std::thread([context, loop = loop_] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }

  // Quits the loop and waits for the thread; nothing when it never started.
  void stop() {
    if (!loop_) return;
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

  bool running() const { return loop_ != nullptr; }

 private:
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace kestro::testing

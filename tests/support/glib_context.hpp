#pragma once
// What the test doubles that serve a bus on a thread of their own share: running work in their context,
// and the text of a GLib failure.

#include <glib.h>

#include <functional>
#include <future>
#include <string>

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

}  // namespace kestro::testing

/*
 * Starts an opener program without waiting for it and reports one verdict through the caller's
 * callback on the thread-default main context. A Watch is shared by two sources: a timeout that
 * gives success while the program still runs, and a child watch that decides from the exit status
 * and owns the Watch. Whichever fires first decides, and the other finds nothing left to call. A
 * spawn failure is reported from an idle source, so the verdict never runs inside start_opener
 * itself.
 */
#include "platform/linux/gtk_opener.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace kestro::platform::gtk {
namespace {

// For example, an exit with code 3 reads "xdg-open exited with exit status: 3".
std::string ending_text(const std::string& program, int wait_status) {
  if (WIFEXITED(wait_status)) return program + " exited with exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return program + " exited with signal: " + std::to_string(WTERMSIG(wait_status));
  return program + " exited with wait status: " + std::to_string(wait_status);
}

// One started opener, owned by the watch of its end; the bound's timer is a second source that may
// decide first.
struct Watch {
  std::string program;
  OpenerVerdict verdict;
  GSource* bound = nullptr;  // while it has not fired

  void decide(Status status) {
    // The verdict is moved out and cleared before it runs, so a second decide, or one made from
    // inside the verdict, does nothing.
    if (!verdict) return;
    auto once = std::move(verdict);
    verdict = nullptr;
    once(std::move(status));
  }
};

gboolean on_bound(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  // Clearing the pointer tells on_ended that this source is already finished and must not be
  // destroyed again.
  g_source_unref(watch->bound);
  watch->bound = nullptr;
  watch->decide({});
  return G_SOURCE_REMOVE;
}

void on_ended(GPid pid, gint wait_status, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  g_spawn_close_pid(pid);
  // A bound that has not fired is destroyed here, since the Watch it points to is deleted once
  // this child watch source is removed.
  if (watch->bound) {
    g_source_destroy(watch->bound);
    g_source_unref(watch->bound);
    watch->bound = nullptr;
  }
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) {
    watch->decide({});
  } else {
    watch->decide(fail(ending_text(watch->program, wait_status)));
  }
}

// A verdict known before anything was started still reaches the caller from the loop, as every other.
void decide_later(GMainContext* context, OpenerVerdict verdict, Status status) {
  using Pending = std::pair<OpenerVerdict, Status>;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        pending->first(std::move(pending->second));
        return G_SOURCE_REMOVE;
      },
      new Pending(std::move(verdict), std::move(status)), [](gpointer data) { delete static_cast<Pending*>(data); });
  g_source_attach(idle, context);
  g_source_unref(idle);
}

}  // namespace

void start_opener(const std::vector<std::string>& arguments, std::chrono::milliseconds bound, OpenerVerdict verdict) {
  GMainContext* context = g_main_context_ref_thread_default();
  std::vector<char*> argv;
  // These pointers borrow from `arguments`, which outlives the spawn call.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  // The child is left unreaped so that the child watch gets its wait status.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async_with_fds(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, -1, STDERR_FILENO,
                              STDERR_FILENO, &error)) {
    std::string reason = error ? error->message : "unknown error";
    g_clear_error(&error);
    decide_later(context, std::move(verdict), fail("failed to launch " + arguments.front(), reason));
    g_main_context_unref(context);
    return;
  }

  auto* watch = new Watch{arguments.front(), std::move(verdict)};
  watch->bound = g_timeout_source_new(static_cast<guint>(bound.count()));
  // No destroy notify here: the child watch source alone deletes the Watch.
  g_source_set_callback(watch->bound, &on_bound, watch, nullptr);
  g_source_attach(watch->bound, context);

  GSource* ended = g_child_watch_source_new(pid);
  g_source_set_callback(ended, G_SOURCE_FUNC(&on_ended), watch, [](gpointer data) { delete static_cast<Watch*>(data); });
  g_source_attach(ended, context);
  g_source_unref(ended);
  g_main_context_unref(context);
}

}  // namespace kestro::platform::gtk

// SIGTERM and SIGINT end the application through the shell's ordinary exit. The shell keeps its own
// record of them rather than GLib's, so that a restart, which never runs the loop again, still learns of
// one that came before or while it ran, and so that one that comes after it has looked reaches the new
// program image (termination_signals.hpp).

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/linux/gtk_shell.hpp"
#include "platform/termination_signals.hpp"

namespace kestro::platform::gtk {
namespace {

// What the handler may touch: lock-free atomics and a descriptor it writes to.
std::atomic<bool> termination_came{false};
std::atomic<int> termination_wake_fd{-1};
// Once a restart holds the signals back on the main thread, the handler (run on another thread) hands
// each one on to the main thread, where it waits, held back, through the exec.
std::atomic<pid_t> held_on_thread{0};

pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void on_termination_signal(int signal) {
  const int saved = errno;
  termination_came.store(true);
  const std::uint64_t one = 1;
  if (const int fd = termination_wake_fd.load(); fd >= 0) (void)!::write(fd, &one, sizeof one);
  if (const pid_t main = held_on_thread.load(); main != 0 && main != thread_id()) {
    ::syscall(SYS_tgkill, ::getpid(), main, signal);
  }
  errno = saved;
}

}  // namespace

void GtkShell::follow_termination_signals() {
  termination_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  termination_wake_fd.store(termination_fd_);
  struct sigaction action {};
  action.sa_handler = &on_termination_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  if (termination_fd_ >= 0) g_unix_fd_add(termination_fd_, G_IO_IN, &GtkShell::on_terminate_signal, this);
  // The program this one replaced may have held them back for it; one that waits comes now.
  let_terminations_through();
}

gboolean GtkShell::on_terminate_signal(gint fd, GIOCondition, gpointer self_pointer) {
  std::uint64_t count;
  (void)!::read(fd, &count, sizeof count);
  static_cast<GtkShell*>(self_pointer)->start_exit(0, false);
  return G_SOURCE_CONTINUE;
}

void GtkShell::hold_terminations_for_exec() {
  hold_terminations();
  held_on_thread.store(thread_id());
}

bool GtkShell::termination_requested() const { return termination_came.load() || termination_held_back(); }

}  // namespace kestro::platform::gtk

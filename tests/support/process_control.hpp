#pragma once
// What a test does to a running process from outside, as an administrator or a debugger would: its
// descriptors counted and limited, a GLib warning or the web engine's fatal error logged on its main
// thread, its main thread held in a sleep.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace kestro::testing {

// The descriptors it has open now.
std::size_t open_descriptors(pid_t pid);
// Its soft limit of open descriptors set to `limit` (the hard limit stays as it is); the soft limit it had.
Result<std::uint64_t> limit_descriptors(pid_t pid, std::uint64_t limit);
// `text` logged as a warning through GLib's classic API (`g_log`, the default domain) on its main thread,
// by gdb; gdb's output, or why it failed.
Result<std::string> log_glib_warning(pid_t pid, const std::string& text);

// gdb attached to `pid` runs `commands` (each one of its command lines) and lets go of it; its output.
Result<std::string> run_gdb(pid_t pid, const std::vector<std::string>& commands);
// The gdb commands that send the main thread, wherever it stopped, into GLib's log with the error the
// web engine logs for a new web process that ended before it had started, and let go of the process
// after `last` (commands that must not resume it): the desktop application starts again in place at
// once, and the new program image runs undebugged (gdb never sees the exec). The last commands of a
// `run_gdb`.
std::vector<std::string> gdb_failed_web_process_start(const std::vector<std::string>& last = {});
// The main thread held in sleep(`seconds`) by gdb, the other threads running; returns once it slept.
Result<std::string> hold_main_thread(pid_t pid, int seconds);
// Whether thread `tid` of `pid` waits in the system's sleep call now.
bool thread_sleeps(pid_t pid, pid_t tid);

}  // namespace kestro::testing

#pragma once
// What a test does to a running process from outside, as an administrator or a debugger would: its
// descriptors counted and limited, a GLib warning logged on its main thread.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/result.hpp"

namespace kestro::testing {

// The descriptors it has open now.
std::size_t open_descriptors(pid_t pid);
// Its soft limit of open descriptors set to `limit` (the hard limit stays as it is); the soft limit it had.
Result<std::uint64_t> limit_descriptors(pid_t pid, std::uint64_t limit);
// `text` logged as a warning through GLib's classic API (`g_log`, the default domain) on its main thread,
// by gdb; gdb's output, or why it failed.
Result<std::string> log_glib_warning(pid_t pid, const std::string& text);

}  // namespace kestro::testing

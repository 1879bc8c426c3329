#pragma once
// Xlib ends the process on any protocol error and when a connection breaks, unless the process-wide
// handlers return (and, for a broken connection, the connection's own exit handler returns as well). A
// watched connection is not worth the process: a protocol error on it is remembered in its flags, and a
// lost display marks it broken (every later call on it then does nothing, and its owner may open a new
// one). Connections that are not watched go to the handlers that were installed before.
//
// This header is for X11 code under src/platform/linux only.

#include <atomic>

#include <X11/Xlib.h>

namespace kestro::platform::x11 {

struct ConnectionFlags {
  std::atomic<bool> broken{false};
  std::atomic<bool> failed_request{false};
};

// `flags` must outlive the watch: call `forget_connection` (after closing the display) before it goes.
void watch_connection(Display* display, ConnectionFlags& flags);
void forget_connection(Display* display, ConnectionFlags& flags);

}  // namespace kestro::platform::x11

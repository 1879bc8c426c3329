#pragma once
// The kind of desktop session the application runs in. It speaks X11 only: in a Wayland session it runs
// on XWayland (through DISPLAY), and its key grab and typed keys reach only the programs that run there.

#include <optional>
#include <string>

#include "app/paths.hpp"

namespace kestro::platform {

// XDG_SESSION_TYPE is "wayland", or WAYLAND_DISPLAY names a compositor.
bool is_wayland_session(const app::EnvLookup& env = app::process_env);

// The line the desktop application prints on standard error at its start in a Wayland session; none in
// any other.
std::optional<std::string> wayland_session_notice(const app::EnvLookup& env = app::process_env);

}  // namespace kestro::platform

#include "platform/linux/xdg_session.hpp"

namespace kestro::platform {

bool is_wayland_session(const app::EnvLookup& env) {
  if (env("XDG_SESSION_TYPE") == "wayland") return true;
  const auto compositor = env("WAYLAND_DISPLAY");
  return compositor && !compositor->empty();
}

std::optional<std::string> wayland_session_notice(const app::EnvLookup& env) {
  if (!is_wayland_session(env)) return std::nullopt;
  return "kestro: this is a Wayland session; the shortcut and typed text reach X11 (XWayland) programs only";
}

}  // namespace kestro::platform

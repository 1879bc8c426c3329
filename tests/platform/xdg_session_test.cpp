/*
 * Checks, over a table of environments, that a Wayland session is recognised from XDG_SESSION_TYPE
 * or a non-empty WAYLAND_DISPLAY, and that the start-up notice is given exactly then; each map
 * goes through env_of into both functions.
 */
#include <gtest/gtest.h>

#include "platform/linux/xdg_session.hpp"
#include "support/env_of.hpp"

namespace kestro::platform {
namespace {

constexpr const char* kNotice =
    "kestro: this is a Wayland session; the shortcut and typed text reach X11 (XWayland) programs only";

struct SessionCase {
  const char* name;
  std::map<std::string, std::string> env;
  bool wayland;
};

TEST(WaylandSession, IsToldAtStartOnlyInAWaylandSession) {
  // A non-empty WAYLAND_DISPLAY wins even over XDG_SESSION_TYPE x11, an empty one counts as unset,
  // and DISPLAY alone never means Wayland.
  const SessionCase cases[] = {
      {"XDG_SESSION_TYPE wayland", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, true},
      {"WAYLAND_DISPLAY set", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true},
      {"WAYLAND_DISPLAY set in an x11 session", {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {"x11", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false},
      {"WAYLAND_DISPLAY empty", {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", ""}}, false},
      {"tty", {{"XDG_SESSION_TYPE", "tty"}}, false},
      {"nothing said", {{"DISPLAY", ":0"}}, false},
  };
  for (const SessionCase& session : cases) {
    SCOPED_TRACE(session.name);
    const auto env = testing::env_of(session.env);
    EXPECT_EQ(is_wayland_session(env), session.wayland);
    // The notice must match kNotice exactly, and outside Wayland there is none.
    EXPECT_EQ(wayland_session_notice(env), session.wayland ? std::optional<std::string>(kNotice) : std::nullopt);
  }
}

}  // namespace
}  // namespace kestro::platform

// The running application in a Wayland session, where it runs on XWayland: it says once at its start that
// its shortcut and typed text reach only the X11 programs; in an X11 session it says nothing of it.

#include <gtest/gtest.h>

#include "support/count_of.hpp"
#include "support/desktop_session.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

constexpr const char* kNotice =
    "kestro: this is a Wayland session; the shortcut and typed text reach X11 (XWayland) programs only\n";

struct SessionCase {
  const char* name;
  std::map<std::string, std::string> env;
  int notices;
};

TEST(WaylandSessionStart, SaysOnceWhereTheShortcutAndTypedTextReach) {
  const SessionCase cases[] = {
      {"wayland", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, 1},
      {"x11", {{"XDG_SESSION_TYPE", "x11"}}, 0},
  };
  for (const SessionCase& session : cases) {
    SCOPED_TRACE(session.name);
    DesktopSession desktop({.env = session.env});
    ASSERT_EQ(desktop.failure(), "");
    ChildProcess& kestro = desktop.start_kestro();
    XProbe x(desktop.display());
    ASSERT_TRUE(x.connected());
    // The line comes before any window: once the main window shows, it has been said or never will be.
    ASSERT_TRUE(eventually([&] {
      const auto main = x.find_window("Kestro");
      return main && x.is_viewable(*main);
    })) << kestro.error_output();
    EXPECT_EQ(count_of(kestro.error_output(), kNotice), session.notices) << kestro.error_output();
  }
}

}  // namespace
}  // namespace kestro::testing

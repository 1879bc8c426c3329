// The running `kestro` on a desktop whose panel shows no tray icon (no StatusNotifierWatcher on the session
// bus, as on a stock GNOME), on one whose panel does, and on one whose tray host comes and goes while it
// runs, with a window list along the bottom of the screen: while no host shows the icon, closing a window
// minimises it into the window list, which leads back to it; while one does, closing hides it. The HUD never
// enters the list, Skip Setup leaves the main window in it, and a start by the shortcut that fails is told by
// a desktop notification, or by the main window when no notification server answers. Each state's
// screenshot is kept (screenshots/window-list-<state>.png in the test's working folder).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/installed_model.hpp"
#include "support/markup_notification_daemon.hpp"
#include "support/notification_server.hpp"
#include "support/tray_host.hpp"
#include "support/window_look.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;
using WindowId = XProbe::WindowId;

constexpr const char* kMain = "Kestro";
constexpr const char* kSettings = "Kestro Settings";
constexpr const char* kHud = "Kestro Status";
// Set up before, the HUD on, the default shortcut asked for.
constexpr const char* kSetUp =
    R"({"schemaVersion":1,"general":{"onboardingCompleted":true,"showStatusOverlay":true},)"
    R"("dictation":{"shortcut":{"enabled":true,"accelerator":"Alt+Space"}}})";
constexpr const char* kToggleFailed = "engine: toggle failed: ";

bool has_state(XProbe& x, WindowId window, const std::string& state) {
  const auto states = x.net_wm_state(window);
  return std::find(states.begin(), states.end(), state) != states.end();
}

// In the window manager's list of windows, and not one a window list leaves out.
bool listed(XProbe& x, WindowId window) {
  const auto clients = x.clients();
  return std::find(clients.begin(), clients.end(), window) != clients.end() &&
         !has_state(x, window, "_NET_WM_STATE_SKIP_TASKBAR");
}

bool minimised_in_the_list(XProbe& x, WindowId window) { return x.is_iconic(window) && listed(x, window); }
bool shown(XProbe& x, WindowId window) { return x.is_viewable(window) && !x.is_iconic(window); }
// Hidden: neither on the screen nor in any list.
bool hidden(XProbe& x, WindowId window) {
  const auto clients = x.clients();
  return !x.is_viewable(window) && !x.is_iconic(window) &&
         std::find(clients.begin(), clients.end(), window) == clients.end();
}

class ReachableDesktop : public ::testing::Test {
 protected:
  // The desktop, its session bus with or without a tray host's watcher and a notification server, before
  // the application starts.
  void open_desktop(bool watcher, bool notification_server) {
    host.emplace(watcher);
    ASSERT_FALSE(host->bus_address().empty()) << "the private session bus did not start";
    if (notification_server) {
      notifications.emplace(host->bus_address());
      ASSERT_EQ(notifications->failure(), "");
    }
    desktop.emplace(DesktopOptions{.program = kestro_executable(),
                                   .window_list = true,
                                   .env = {{"DBUS_SESSION_BUS_ADDRESS", host->bus_address()}}});
    ASSERT_EQ(desktop->failure(), "");
    x.emplace(desktop->display());
    ASSERT_TRUE(x->connected());
  }

  // Starts `kestro` with these settings (none: the first start) and waits for its set-up to end and its
  // main window to show (with the focus, unless a link opens another window).
  void launch(const std::string& settings, const std::vector<std::string>& arguments = {}) {
    if (!settings.empty()) desktop->write_settings(settings);
    kestro = &desktop->start_kestro(arguments);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(desktop->config_dir() / "settings.owner.sock"); }))
        << output();
    if (host_shows_icon) ASSERT_TRUE(host->wait_for_item()) << output();
    ASSERT_TRUE(eventually([&] {
      main = x->find_window(kMain).value_or(0);
      return main && shown(*x, main) && (!arguments.empty() || x->active_window() == main);
    })) << output();
    // Its page has painted: it listens to the application from then on.
    bool painted = false;
    (void)settled_capture(*x, main, &painted);
    ASSERT_TRUE(painted) << output();
  }

  WindowId shown_window(const char* title) {
    WindowId found = 0;
    EXPECT_TRUE(eventually([&] {
      found = x->find_window(title).value_or(0);
      return found && shown(*x, found);
    })) << title << " did not show\n" << output();
    return found;
  }

  // One request to the headless host, which the running application answers.
  HostRun headless(const std::string& request) {
    auto host_env = desktop->env();
    host_env["KESTRO_APP_DATA_DIR"] = (desktop->data_home() / "host-data").string();
    return run_host(request, host_env);
  }
  bool recording() {
    return headless(R"({"command":"engine_status"})").out.find(R"("recording":true)") != std::string::npos;
  }

  // Keeps what the whole screen shows once it holds still.
  void keep_screen(const std::string& state) {
    XCapture shot;
    (void)eventually([&] {
      XCapture previous = std::move(shot);
      shot = x->capture_screen(x->screen());
      return !shot.rgb.empty() && shot.rgb == previous.rgb;
    }, 20s);
    const auto dir = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(shot.write_png((dir / ("window-list-" + state + ".png")).string())) << state;
  }

  // The message of the start that failed, as the application printed it.
  std::string failed_start_message() {
    std::string message;
    EXPECT_TRUE(eventually([&] {
      const std::string out = output();
      const auto at = out.find(kToggleFailed);
      if (at == std::string::npos) return false;
      const auto end = out.find('\n', at);
      if (end == std::string::npos) return false;
      message = out.substr(at + std::string(kToggleFailed).size(), end - at - std::string(kToggleFailed).size());
      return true;
    })) << output();
    return message;
  }

  std::string output() const { return kestro ? kestro->error_output() : ""; }

  bool host_shows_icon = false;
  std::optional<TrayHost> host;
  std::optional<NotificationServer> notifications;
  std::optional<DesktopSession> desktop;
  std::optional<XProbe> x;
  ChildProcess* kestro = nullptr;
  WindowId main = 0;
};

TEST_F(ReachableDesktop, WithoutATrayHostClosedWindowsStayInTheWindowListAndTheHudStaysOutOfIt) {
  ASSERT_NO_FATAL_FAILURE(open_desktop(false, false));
  install_generated_speech_model(desktop->data_dir() / "models", GeneratedFamily::Transducer, kGeneratedTransducerId);
  ASSERT_NO_FATAL_FAILURE(launch(kSetUp, {"kestro://settings/general"}));
  const WindowId settings = shown_window(kSettings);
  ASSERT_TRUE(settings);
  keep_screen("no-host-open");

  x->request_close(main);
  EXPECT_TRUE(eventually([&] { return minimised_in_the_list(*x, main); })) << output();
  x->request_close(settings);
  EXPECT_TRUE(eventually([&] { return minimised_in_the_list(*x, settings); })) << output();
  keep_screen("no-host-closed");
  // The window list leads back, and the window closes into it again.
  x->activate(main);
  EXPECT_TRUE(eventually([&] { return shown(*x, main); })) << output();
  x->request_close(main);
  EXPECT_TRUE(eventually([&] { return minimised_in_the_list(*x, main); })) << output();

  // A dictation by the shortcut: the HUD shows, and never in the window list.
  x->press_keys({"Alt_L", "space"});
  const WindowId hud = shown_window(kHud);
  ASSERT_TRUE(hud);
  EXPECT_TRUE(has_state(*x, hud, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(has_state(*x, hud, "_NET_WM_STATE_SKIP_PAGER"));
  EXPECT_TRUE(eventually([&] { return recording(); })) << output();
  keep_screen("no-host-dictating");
  EXPECT_TRUE(minimised_in_the_list(*x, main));
  EXPECT_TRUE(minimised_in_the_list(*x, settings));

  // No shortcut held any more: the main window's button stops the dictation, reached through the list.
  const HostRun cleared = headless(R"({"command":"clear_shortcut"})");
  ASSERT_TRUE(cleared.out.starts_with(R"({"ok":true)")) << cleared.out << cleared.err;
  keep_screen("no-host-dictating-without-shortcut");
  x->activate(main);
  ASSERT_TRUE(eventually([&] { return shown(*x, main) && x->active_window() == main; })) << output();
  bool painted = false;
  (void)settled_capture(*x, main, &painted);
  ASSERT_TRUE(painted);
  keep_screen("no-host-stop-button");
  // From the heading, which has the focus, to the dictation button.
  x->press_keys({"Tab"});
  x->press_keys({"space"});
  EXPECT_TRUE(eventually([&] { return !recording(); })) << output();
  EXPECT_TRUE(eventually([&] { return !x->is_viewable(hud); })) << output();
  EXPECT_TRUE(shown(*x, main)) << "the window stays where the user looks";
}

TEST_F(ReachableDesktop, ClosedWindowsFollowATrayHostThatComesAndGoes) {
  host_shows_icon = true;
  ASSERT_NO_FATAL_FAILURE(open_desktop(true, false));
  ASSERT_NO_FATAL_FAILURE(launch(kSetUp, {"kestro://settings/general"}));
  const WindowId settings = shown_window(kSettings);
  ASSERT_TRUE(settings);

  x->request_close(main);
  EXPECT_TRUE(eventually([&] { return hidden(*x, main); })) << output();
  keep_screen("host-main-closed");

  // The panel goes: the closed window comes into the window list; the open one stays as it is.
  ASSERT_TRUE(host->stop_watcher());
  EXPECT_TRUE(eventually([&] { return minimised_in_the_list(*x, main); })) << output();
  EXPECT_TRUE(shown(*x, settings));
  x->request_close(settings);
  EXPECT_TRUE(eventually([&] { return minimised_in_the_list(*x, settings); })) << output();
  keep_screen("host-gone");

  // It comes back and shows the icon: the windows closed into the list are hidden again.
  ASSERT_TRUE(host->start_watcher());
  ASSERT_TRUE(host->wait_for_item()) << output();
  EXPECT_TRUE(eventually([&] { return hidden(*x, main) && hidden(*x, settings); })) << output();
  keep_screen("host-back");
}

TEST_F(ReachableDesktop, SkipSetupWithoutATrayHostLeavesTheMainWindowInTheWindowListOnTheHomeView) {
  ASSERT_NO_FATAL_FAILURE(open_desktop(false, false));
  ASSERT_NO_FATAL_FAILURE(launch(""));
  bool painted = false;
  const XCapture welcome = settled_capture(*x, main, &painted);
  ASSERT_TRUE(painted) << output();
  ASSERT_EQ(x->active_window(), main) << "the keys would go elsewhere";
  // From Get Started, which has the focus, to Skip Setup.
  x->press_keys({"Tab"});
  x->press_keys({"Return"});
  EXPECT_TRUE(eventually([&] {
    const auto stored = nlohmann::json::parse(desktop->settings_text(), nullptr, false);
    return stored.is_object() && stored.contains("general") && stored["general"].value("onboardingCompleted", false);
  })) << desktop->settings_text();
  EXPECT_TRUE(eventually([&] { return minimised_in_the_list(*x, main); })) << output();
  keep_screen("skip-setup");

  x->activate(main);
  ASSERT_TRUE(eventually([&] { return shown(*x, main); })) << output();
  const XCapture home = settled_capture(*x, main, &painted, [&](const XCapture& shot) {
    return share_differing(shot, welcome, {0, 0}) > 0.05;
  });
  EXPECT_TRUE(painted) << "the welcome step still shows";
  keep_screen("skip-setup-home");
}

struct FailedStartCase {
  const char* name;
  bool watcher;
  bool notification_server;
  bool markup_daemon = false;  // a real daemon, which reads the body as markup
};

void PrintTo(const FailedStartCase& given, std::ostream* out) { *out << given.name; }

class FailedShortcutStart : public ReachableDesktop, public ::testing::WithParamInterface<FailedStartCase> {};

// No speech model: the start fails, and the user learns it wherever they look.
TEST_P(FailedShortcutStart, IsToldWhereTheUserCanSeeIt) {
  const FailedStartCase& given = GetParam();
  host_shows_icon = given.watcher;
  ASSERT_NO_FATAL_FAILURE(open_desktop(given.watcher, given.notification_server));
  std::optional<MarkupNotificationDaemon> daemon;
  if (given.markup_daemon) {
    daemon.emplace(host->bus_address(), desktop->display());
    ASSERT_EQ(daemon->failure(), "");
  }
  ASSERT_NO_FATAL_FAILURE(launch(kSetUp));
  x->request_close(main);
  ASSERT_TRUE(eventually([&] { return given.watcher ? hidden(*x, main) : minimised_in_the_list(*x, main); }))
      << output();

  x->press_keys({"Alt_L", "space"});
  const std::string message = failed_start_message();
  ASSERT_FALSE(message.empty());
  if (given.watcher) {
    // The tray's menu tells it, and nothing else comes up.
    EXPECT_TRUE(eventually([&] { return host->entry_starting("Error: ").has_value(); })) << output();
    EXPECT_TRUE(notifications->received().empty());
    EXPECT_TRUE(hidden(*x, main));
  } else if (given.markup_daemon) {
    std::vector<std::optional<std::string>> shown;
    ASSERT_TRUE(eventually([&] { return !(shown = daemon->shown()).empty(); })) << output();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Dictation couldn\u2019t start\n" + message);
    EXPECT_TRUE(minimised_in_the_list(*x, main)) << "the notification is enough";
  } else if (given.notification_server) {
    ASSERT_TRUE(eventually([&] { return !notifications->received().empty(); })) << output();
    const auto received = notifications->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].app_name, "Kestro");
    EXPECT_EQ(received[0].icon, "kestro");
    EXPECT_EQ(received[0].summary, "Dictation couldn\u2019t start");
    EXPECT_EQ(received[0].body, message);
    EXPECT_TRUE(minimised_in_the_list(*x, main)) << "the notification is enough";
  } else {
    EXPECT_TRUE(eventually([&] { return shown(*x, main); })) << output();
    EXPECT_NE(output().find("app shell: failed start not notified: "), std::string::npos) << output();
    bool painted = false;
    (void)settled_capture(*x, main, &painted);
  }
  keep_screen(std::string("failed-start-") + given.name);
}

INSTANTIATE_TEST_SUITE_P(Desktops, FailedShortcutStart,
                         ::testing::Values(FailedStartCase{"NoHostNotified", false, true},
                                           FailedStartCase{"NoHostNotifiedByAServerReadingMarkup", false, false, true},
                                           FailedStartCase{"NoHostNoNotificationServer", false, false},
                                           FailedStartCase{"HostShowsTheIcon", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestro::testing

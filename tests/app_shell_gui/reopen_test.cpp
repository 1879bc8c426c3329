// Starting the running application again without a link (a launcher, or `kestro` typed again) is how a
// user of this desktop asks it to come forward: the first of its main and settings windows that is in use
// comes back and takes the focus; with both closed (the application in the tray), the main window opens.
// The same holds for a later start that reaches the application through the settings owner's channel
// (another runtime folder, no single-instance guard to be found). A start by the login item opens nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>

#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMain = "Kestro";
constexpr const char* kSettings = "Kestro Settings";
constexpr const char* kAutostartEntry = "com.lanternforge.kestro.desktop";

struct Windows {
  XProbe::WindowId main = 0;
  XProbe::WindowId settings = 0;
};

// How the later start reaches the running application.
enum class Channel { Guard, Owner };

struct ReopenCase {
  const char* name;
  // What the user does to the windows before the second start.
  std::function<void(XProbe&, const Windows&)> before;
  // Started as the login item's entry says, else without arguments.
  bool login_item;
  Channel channel;
  // The window that the second start brings forward; none when it opens nothing.
  const char* forward;
};

void PrintTo(const ReopenCase& given, std::ostream* out) { *out << given.name; }

// The program and arguments of the login item's entry, which the running application writes once launch at
// login is switched on: `Exec="<program>" <argument>...` (the test's paths need no escapes).
std::vector<std::string> login_item_command(const DesktopSession& desktop) {
  auto host_env = desktop.env();
  host_env["KESTRO_APP_DATA_DIR"] = (desktop.data_home() / "host-data").string();
  const HostRun enabled =
      run_host(R"({"command":"update_settings","args":{"patch":{"general":{"launchAtLogin":true}}}})", host_env);
  const auto entry = std::filesystem::path(desktop.env().at("XDG_CONFIG_HOME")) / "autostart" / kAutostartEntry;
  if (enabled.status != 0 || !eventually([&] { return std::filesystem::exists(entry); })) return {};
  std::istringstream lines(read_file(entry));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Exec=\"")) continue;
    const auto end = line.find('"', 6);
    std::vector<std::string> command{line.substr(6, end - 6)};
    std::istringstream rest(line.substr(end + 1));
    for (std::string argument; rest >> argument;) command.push_back(argument);
    return command;
  }
  return {};
}

bool shown(XProbe& x, XProbe::WindowId window) { return x.is_viewable(window) && !x.is_iconic(window); }

void close_both(XProbe& x, const Windows& w) {
  x.request_close(w.main);
  x.request_close(w.settings);
  ASSERT_TRUE(eventually([&] { return !x.is_viewable(w.main) && !x.is_viewable(w.settings); }));
}

const ReopenCase kCases[] = {
    {"MinimisedMain",
     [](XProbe& x, const Windows& w) {
       x.minimize(w.main);
       ASSERT_TRUE(eventually([&] { return x.is_iconic(w.main); })) << "the window manager did not minimise";
     },
     false, Channel::Guard, kMain},
    {"ClosedMainOpenSettings",
     [](XProbe& x, const Windows& w) {
       x.request_close(w.main);
       ASSERT_TRUE(eventually([&] { return !x.is_viewable(w.main); }));
     },
     false, Channel::Guard, kSettings},
    {"BothClosed", close_both, false, Channel::Guard, kMain},
    {"BothClosedThroughTheOwnerChannel", close_both, false, Channel::Owner, kMain},
    {"BothClosedLoginItem", close_both, true, Channel::Guard, nullptr},
    {"BothClosedLoginItemThroughTheOwnerChannel", close_both, true, Channel::Owner, nullptr},
};

class SecondStart : public ::testing::TestWithParam<ReopenCase> {};

TEST_P(SecondStart, BringsTheFirstWindowInUseOrTheMainWindowForward) {
  const ReopenCase& given = GetParam();
  DesktopSession desktop({.program = kestro_executable()});
  ASSERT_EQ(desktop.failure(), "");
  ChildProcess& kestro = desktop.start_kestro({"kestro://settings/general"});
  XProbe x(desktop.display());
  ASSERT_TRUE(x.connected());
  // The link opens the settings window once the set-up is done, so the running application sees the
  // second start from then on.
  Windows windows;
  ASSERT_TRUE(eventually([&] {
    windows.main = x.find_window(kMain).value_or(0);
    windows.settings = x.find_window(kSettings).value_or(0);
    return windows.main && windows.settings && x.is_viewable(windows.main) && x.is_viewable(windows.settings);
  })) << kestro.error_output();
  // The user works in another program meanwhile.
  const XProbe::WindowId elsewhere = x.map_own_window("Elsewhere");
  ASSERT_TRUE(eventually([&] {
    if (x.active_window() == elsewhere) return true;
    x.activate(elsewhere);
    return false;
  }));
  given.before(x, windows);
  if (::testing::Test::HasFatalFailure()) return;

  // Through the owner's channel: a runtime folder of its own, where no guard of the running one is found.
  TempDir other_runtime;
  std::filesystem::permissions(other_runtime.path(), std::filesystem::perms::owner_all);
  auto env = desktop.env();
  if (given.channel == Channel::Owner) env["XDG_RUNTIME_DIR"] = other_runtime.path().string();
  std::vector<std::string> command{desktop.program()};
  if (given.login_item) {
    command = login_item_command(desktop);
    ASSERT_EQ(command, (std::vector<std::string>{desktop.program(), "--kestro-login-item"}));
  }
  const HostRun again =
      run_program(command.front(), {command.begin() + 1, command.end()}, "", env, {.time_limit = 60s});
  EXPECT_EQ(again.status, 0) << again.err;
  if (given.forward) {
    const XProbe::WindowId forward = given.forward == std::string(kMain) ? windows.main : windows.settings;
    EXPECT_TRUE(eventually([&] { return shown(x, forward) && x.active_window() == forward; }))
        << given.forward << " viewable " << x.is_viewable(forward) << " iconic " << x.is_iconic(forward) << "\n"
        << kestro.error_output();
  } else {
    // A later start with a link is handled after the one before: once its settings window is open, the
    // earlier start has been handled, and the main window stayed closed.
    const HostRun link = desktop.start_again({"kestro://settings/about"});
    EXPECT_EQ(link.status, 0) << link.err;
    ASSERT_TRUE(eventually([&] { return x.is_viewable(windows.settings); })) << kestro.error_output();
    EXPECT_FALSE(x.is_viewable(windows.main));
  }
  EXPECT_FALSE(kestro.exit_status().has_value()) << kestro.error_output();
}

INSTANTIATE_TEST_SUITE_P(Windows, SecondStart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReopenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestro::testing

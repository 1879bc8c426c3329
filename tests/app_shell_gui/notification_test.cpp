// The desktop shell's notifications as servers show them: a body goes out as the text it is, to a server
// that shows it as it is and to one that reads it as markup (a real daemon), whatever characters a
// device's name brings along.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

#include "platform/shell.hpp"
#include "support/eventually.hpp"
#include "support/markup_notification_daemon.hpp"
#include "support/notification_server.hpp"
#include "support/own_xvfb.hpp"
#include "support/tray_host.hpp"

namespace kestro::testing {
namespace {

const platform::Notification kNotice{"Dictation couldn\u2019t start", "Mic & <USB> \"Pro\" 'A' > 2 &amp;", "kestro"};

// The real shell, as the application loads it; its loop need not run for a notification.
std::shared_ptr<platform::Shell> shell_on_bus(const std::string& bus_address) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  platform::ShellConfig config;
  config.product_name = "Kestro";
  config.identifier = "com.lanternforge.kestro";
  config.version = "0.1.96";
  auto shell = platform::load_desktop_shell(std::move(config));
  EXPECT_TRUE(shell) << shell.error();
  return shell ? *shell : nullptr;
}

// Sent, as the application does, from a thread other than the one that made the shell.
Status notify(platform::Shell& shell) {
  return std::async(std::launch::async, [&] { return shell.send_notification(kNotice); }).get();
}

TEST(Notifications, ABodyIsShownAsTheTextItIs) {
  {
    TrayHost bus(false);
    ASSERT_FALSE(bus.bus_address().empty());
    NotificationServer plain(bus.bus_address());
    ASSERT_EQ(plain.failure(), "");
    auto shell = shell_on_bus(bus.bus_address());
    ASSERT_TRUE(shell);
    const auto sent = notify(*shell);
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ(plain.received().size(), 1u);
    EXPECT_EQ(plain.received()[0].body, kNotice.body) << "a server that reads no markup gets the text itself";
  }
  {
    TrayHost bus(false);
    ASSERT_FALSE(bus.bus_address().empty());
    OwnXvfb display;
    ASSERT_FALSE(display.name().empty());
    MarkupNotificationDaemon daemon(bus.bus_address(), display.name());
    ASSERT_EQ(daemon.failure(), "");
    auto shell = shell_on_bus(bus.bus_address());
    ASSERT_TRUE(shell);
    const auto sent = notify(*shell);
    ASSERT_TRUE(sent) << sent.error();
    std::vector<std::optional<std::string>> shown;
    ASSERT_TRUE(eventually([&] { return !(shown = daemon.shown()).empty(); }));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], kNotice.summary + "\n" + kNotice.body) << "a server that reads markup shows the text itself";
  }
}

}  // namespace
}  // namespace kestro::testing

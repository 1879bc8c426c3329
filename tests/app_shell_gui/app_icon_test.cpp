// The application's icon in the running `kestro` under openbox: its files in the user's hicolor icon
// theme beside `kestro.desktop`, both desktop entries naming it, and every window carrying it
// (`_NET_WM_ICON`) for the window manager and the task lists. The windows' icon is kept
// (screenshots/window-icon-<size>.png in the test's working folder).

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_icon.hpp"
#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

std::string text_of(std::span<const std::byte> bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The image of `_NET_WM_ICON` as RGBA, the way a PNG reads.
platform::RgbaImage rgba_of(const WmIcon& icon) {
  platform::RgbaImage image{{}, static_cast<std::uint32_t>(icon.width), static_cast<std::uint32_t>(icon.height)};
  for (std::uint32_t pixel : icon.argb) {
    image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                         static_cast<std::uint8_t>(pixel), static_cast<std::uint8_t>(pixel >> 24)});
  }
  return image;
}

TEST(AppIconOnTheDesktop, IsInTheIconThemeNamedByBothEntriesAndOnEveryWindow) {
  DesktopSession desktop({.program = kestro_executable()});
  ASSERT_EQ(desktop.failure(), "");
  desktop.write_settings(R"({"schemaVersion":1})");
  ChildProcess& kestro = desktop.start_kestro({"kestro://settings/general"});
  XProbe x(desktop.display());
  ASSERT_TRUE(x.connected());
  std::map<std::string, XProbe::WindowId> windows;
  for (const char* title : {"Kestro", "Kestro Settings"}) {
    ASSERT_TRUE(eventually([&] {
      windows[title] = x.find_window(title).value_or(0);
      return windows[title] != 0 && x.is_viewable(windows[title]);
    })) << title << "\n" << kestro.error_output();
  }
  ASSERT_TRUE(eventually([&] { return fs::exists(desktop.config_dir() / "settings.owner.sock"); })) << kestro.error_output();

  // The theme's files, beside the applications folder that holds kestro.desktop.
  const fs::path share = desktop.data_home();
  TempDir decoded;
  std::map<std::uint32_t, platform::RgbaImage> pngs;
  for (const app::AppIconImage& image : app::app_icon_images()) {
    const fs::path file = image.size == 0 ? share / "icons/hicolor/scalable/apps/kestro.svg"
                                          : share / "icons/hicolor" / (std::to_string(image.size) + "x" + std::to_string(image.size)) /
                                                "apps/kestro.png";
    EXPECT_EQ(read_file(file), text_of(image.bytes)) << file;
    if (image.size == 0) continue;
    const fs::path copy = decoded / (std::to_string(image.size) + ".png");
    write_file(copy, text_of(image.bytes));
    auto pixels = read_png(copy.string());
    ASSERT_TRUE(pixels) << pixels.error();
    pngs[image.size] = *pixels;
  }
  EXPECT_NE(read_file(share / "applications/kestro.desktop").find("\nIcon=kestro\n"), std::string::npos);

  // The login item, made from another program through the settings owner, names it too.
  auto host_env = desktop.env();
  host_env["KESTRO_APP_DATA_DIR"] = (share / "host-data").string();
  const HostRun enabled = run_host(R"({"command":"update_settings","args":{"patch":{"general":{"launchAtLogin":true}}}})", host_env);
  ASSERT_EQ(enabled.status, 0) << enabled.out << enabled.err;
  const fs::path login_item = fs::path(desktop.env().at("XDG_CONFIG_HOME")) / "autostart/com.lanternforge.kestro.desktop";
  ASSERT_TRUE(eventually([&] { return fs::exists(login_item); })) << kestro.error_output();
  EXPECT_NE(read_file(login_item).find("\nIcon=kestro\n"), std::string::npos) << read_file(login_item);

  // Each window: the small sizes, pixel for pixel the images of the theme.
  fs::create_directories(fs::current_path() / "screenshots");
  for (const auto& [title, window] : windows) {
    SCOPED_TRACE(title);
    const std::vector<WmIcon> icons = x.wm_icons(window);
    std::vector<int> sizes;
    for (const WmIcon& icon : icons) {
      sizes.push_back(icon.width);
      EXPECT_EQ(icon.width, icon.height);
      auto png = pngs.find(static_cast<std::uint32_t>(icon.width));
      ASSERT_NE(png, pngs.end()) << "an icon of " << icon.width << " pixels, which the theme does not have";
      EXPECT_TRUE(rgba_of(icon) == png->second) << icon.width;
      XCapture kept{icon.width, icon.height, {}};
      for (std::uint32_t pixel : icon.argb) {
        kept.rgb.insert(kept.rgb.end(), {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                         static_cast<std::uint8_t>(pixel)});
      }
      (void)kept.write_png((fs::current_path() / "screenshots" / ("window-icon-" + std::to_string(icon.width) + ".png")).string());
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64, 128}));
  }
}

}  // namespace
}  // namespace kestro::testing

// The status HUD of the running `kestro` on a display without a compositing manager: the window is shaped
// to its pill (X Shape), so around the pill the screen shows what lies beneath instead of a black box.
// Once a compositing manager announces itself the window is whole again (its transparent visual does the
// work then), and when the manager goes it is shaped again. The shape follows the page: a longer subtitle
// widens the pill, and the shape with it. At a scale factor of 1 and of 2. What the screen shows is kept
// (screenshots/status-hud-<scale>x-<case>.png in the test's working folder).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/contrast.hpp"
#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/installed_model.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

constexpr std::uint32_t kBackdrop = 0x3cb371;  // what lies beneath: a green no page uses
constexpr XPoint kHudSize{260, 68};  // logical pixels

bool inside(const std::vector<XRect>& shape, XPoint point) {
  return std::any_of(shape.begin(), shape.end(), [&](const XRect& r) {
    return point.x >= r.x && point.x < r.x + r.width && point.y >= r.y && point.y < r.y + r.height;
  });
}

Rgb rgb_at(const XCapture& shot, int x, int y) {
  const XCapture::Pixel p = shot.at(x, y);
  return {p.red, p.green, p.blue};
}

int distinct_colours(const XCapture& shot) {
  std::set<std::uint32_t> colours;
  for (std::size_t at = 0; at + 2 < shot.rgb.size(); at += 3) {
    colours.insert(shot.rgb[at] << 16 | shot.rgb[at + 1] << 8 | shot.rgb[at + 2]);
  }
  return static_cast<int>(colours.size());
}

// Pixels inside the shape, away from its edge, that show nothing painted (pure black: the pill is dark
// grey, its texts light). At the edge the page's snapshot and its picture on the screen may round a row
// apart, and there the pill's shadow (black) shows.
int unpainted(const XCapture& shot, const std::vector<XRect>& shape) {
  int count = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const XCapture::Pixel p = shot.at(x, y);
      if (p.red != 0 || p.green != 0 || p.blue != 0) continue;
      const bool interior = inside(shape, {x, y}) && inside(shape, {x - 1, y}) && inside(shape, {x + 1, y}) &&
                            inside(shape, {x, y - 1}) && inside(shape, {x, y + 1});
      if (interior) ++count;
    }
  }
  return count;
}

XRect extents(const std::vector<XRect>& shape) {
  int left = 1 << 20, top = 1 << 20, right = 0, bottom = 0;
  for (const XRect& r : shape) {
    left = std::min(left, r.x), top = std::min(top, r.y);
    right = std::max(right, r.x + r.width), bottom = std::max(bottom, r.y + r.height);
  }
  return shape.empty() ? XRect{} : XRect{left, top, right - left, bottom - top};
}

class StatusHudShape : public ::testing::TestWithParam<int> {
 protected:
  std::filesystem::path kept(const std::string& name) const {
    const auto dir = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(dir);
    return dir / ("status-hud-" + std::to_string(GetParam()) + "x-" + name + ".png");
  }
};

TEST_P(StatusHudShape, WithoutACompositorOnlyThePillShows) {
  const int scale = GetParam();
  DesktopSession desktop({.program = kestro_executable(), .scale = scale, .work_area = std::vector<long>{0, 0, 1280, 1024}});
  ASSERT_EQ(desktop.failure(), "");
  install_generated_speech_model(desktop.data_dir() / "models", GeneratedFamily::Transducer, kGeneratedTransducerId);
  desktop.write_settings(R"({"schemaVersion":1})");
  ChildProcess& kestro = desktop.start_kestro();
  XProbe x(desktop.display());
  ASSERT_TRUE(x.connected());
  x.set_screen_background(kBackdrop);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(desktop.config_dir() / "settings.owner.sock"); }))
      << kestro.error_output();
  // The main window opens at start and takes the focus; closed, it leaves the backdrop bare beneath the
  // HUD. The window dictated into comes after it.
  XProbe::WindowId main = 0;
  ASSERT_TRUE(eventually([&] {
    main = x.find_window("Kestro").value_or(0);
    return main != 0 && x.is_viewable(main) && x.active_window() == main;
  })) << kestro.error_output();
  x.request_close(main);
  ASSERT_TRUE(eventually([&] { return !x.is_viewable(main); })) << kestro.error_output();
  const XProbe::WindowId target = x.map_own_window("Dictation target");
  ASSERT_TRUE(eventually([&] {
    if (x.active_window() == target) return true;
    x.activate(target);
    return false;
  }));

  x.press_keys({"Alt_L", "space"});
  XProbe::WindowId hud = 0;
  ASSERT_TRUE(eventually([&] {
    hud = x.find_window("Kestro Status").value_or(0);
    return hud != 0 && x.is_viewable(hud);
  })) << kestro.error_output();
  const XPoint size{kHudSize.x * scale, kHudSize.y * scale};
  EXPECT_EQ(x.size(hud), size);
  EXPECT_EQ(x.depth(hud), 32) << "a transparent visual";

  // Shaped to the pill: inside the window, clear of its corners and holding its middle.
  const XPoint middle{size.x / 2, size.y / 2};
  const XPoint corners[] = {{0, 0}, {size.x - 1, 0}, {0, size.y - 1}, {size.x - 1, size.y - 1}};
  auto pill_shape = [&] {
    const auto shape = x.bounding_shape(hud);
    return shape && inside(*shape, middle) &&
           std::none_of(std::begin(corners), std::end(corners), [&](XPoint corner) { return inside(*shape, corner); });
  };
  const XPoint at = x.position(hud);
  const XRect area{at.x, at.y, size.x, size.y};
  const bool shaped = eventually(pill_shape);
  const Rgb backdrop{0x3c, 0xb3, 0x71};
  auto corners_bare = [&](const XCapture& shot) {
    return std::all_of(std::begin(corners), std::end(corners),
                       [&](XPoint corner) { return rgb_at(shot, corner.x, corner.y) == backdrop; });
  };
  // What the screen shows once every pixel of the shape has been painted and the shape has caught up
  // with the page's last paint (it follows each paint a snapshot later), kept as `name`.
  auto screen_once_painted = [&](const std::string& name) {
    XCapture shot;
    const bool whole = eventually([&] {
      shot = x.capture_screen(area);
      return unpainted(shot, x.bounding_shape(hud).value_or(std::vector<XRect>{})) == 0 &&
             distinct_colours(shot) >= 16 && corners_bare(shot);
    });
    EXPECT_TRUE(shot.write_png(kept(name).string()));
    EXPECT_TRUE(whole) << "parts of the pill never painted, or its shape never caught up with it (" << kept(name) << ")";
    return shot;
  };
  const XCapture shot = screen_once_painted("without-compositor");
  ASSERT_TRUE(shaped) << "the HUD is not shaped to its pill (" << kept("without-compositor") << ")";

  // On the screen: the backdrop at the corners, the dark pill with its white title in the middle.
  for (XPoint corner : corners) {
    EXPECT_EQ(rgb_at(shot, corner.x, corner.y), backdrop) << corner.x << "," << corner.y << " (" << kept("without-compositor") << ")";
  }
  const XRect pill_extents = extents(x.bounding_shape(hud).value_or(std::vector<XRect>{}));
  const Rgb pill = rgb_at(shot, pill_extents.x + 10 * scale, middle.y);
  EXPECT_LT(relative_luminance(pill), 0.05) << "the pill's own colour near its left end (" << kept("without-compositor") << ")";
  int title = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x_at = 0; x_at < shot.width; ++x_at) title += contrast_ratio(rgb_at(shot, x_at, y), pill) >= 4.5 ? 1 : 0;
  }
  EXPECT_GE(title, 100) << "no text on the pill (" << kept("without-compositor") << ")";

  // A compositing manager comes: the window is whole again, still transparent; it goes: shaped again.
  ASSERT_TRUE(x.announce_compositing_manager(true));
  EXPECT_TRUE(eventually([&] { return !x.bounding_shape(hud).has_value(); })) << "still shaped under a compositor";
  EXPECT_EQ(x.depth(hud), 32);
  ASSERT_TRUE(x.announce_compositing_manager(false));
  EXPECT_TRUE(eventually(pill_shape)) << "not shaped again once the compositor went";

  // The page's subtitle grows (the shortcut let go: "Stop from the Kestro window"), and so do the pill and the
  // shape; held again, both are as before.
  auto host_env = desktop.env();
  host_env["KESTRO_APP_DATA_DIR"] = (desktop.data_home() / "host-data").string();
  auto hold_shortcut = [&](bool held) {
    const HostRun changed =
        run_host(held ? R"({"command":"set_shortcut","args":{"accelerator":"Alt+Space"}})" : R"({"command":"clear_shortcut"})",
                 host_env);
    ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
  };
  hold_shortcut(false);
  EXPECT_TRUE(eventually([&] {
    const auto shape = x.bounding_shape(hud);
    return shape && pill_shape() && extents(*shape).width > pill_extents.width;
  })) << "the shape did not follow the wider pill";
  const XCapture wider = screen_once_painted("wider-pill");
  for (XPoint corner : corners) EXPECT_EQ(rgb_at(wider, corner.x, corner.y), backdrop) << kept("wider-pill");
  hold_shortcut(true);
  EXPECT_TRUE(eventually([&] { return extents(x.bounding_shape(hud).value_or(std::vector<XRect>{})) == pill_extents; }))
      << "the shape did not follow the pill back: " << extents(x.bounding_shape(hud).value_or(std::vector<XRect>{})).width
      << " pixels wide instead of " << pill_extents.width;

  x.press_keys({"Alt_L", "space"});
  EXPECT_TRUE(eventually([&] { return !x.is_viewable(hud); })) << kestro.error_output();
}

INSTANTIATE_TEST_SUITE_P(Scales, StatusHudShape, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "scale" + std::to_string(info.param); });

}  // namespace
}  // namespace kestro::testing

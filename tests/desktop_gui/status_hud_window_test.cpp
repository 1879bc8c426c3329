// The status HUD in the running application, on a display with a window manager: dictation started and
// stopped with the global shortcut shows and hides it without ever taking the focus from the application
// being dictated into.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "support/desktop_session.hpp"
#include "support/installed_model.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

constexpr const char* kHudTitle = "Kestro Status";
constexpr const char* kMainTitle = "Kestro";

struct HudDesktop {
  DesktopSession desktop;
  std::unique_ptr<XProbe> x;
  XProbe::WindowId target = 0;

  explicit HudDesktop(DesktopOptions options) : desktop(std::move(options)) {}

  // Starts the application with an installed model, and maps the window that dictation goes into.
  void start() {
    ASSERT_EQ(desktop.failure(), "");
    install_generated_speech_model(desktop.data_dir() / "models", GeneratedFamily::Transducer, kGeneratedTransducerId);
    desktop.write_settings(R"({"schemaVersion":1,"fixtureRecordWindows":true,"fixtureHudReloadOnce":true})");
    desktop.start_kestro();
    x = std::make_unique<XProbe>(desktop.display());
    ASSERT_TRUE(x->connected());
    // The owner socket is served once the set-up step is done, the global shortcut included.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(desktop.config_dir() / "settings.owner.sock"); }))
        << desktop.kestro()->error_output();
    // The main window opens at start and takes the focus. Its map can reach the window manager after the
    // socket is there (a busy machine holds the application back before it flushes its requests), and a
    // target mapped before it would lose the focus to it, so the target comes once the main window has it.
    ASSERT_TRUE(eventually([&] {
      const auto main = x->find_window(kMainTitle);
      return main && x->is_viewable(*main) && x->active_window() == *main;
    })) << desktop.kestro()->error_output();
    target = x->map_own_window("Dictation target");
    ASSERT_TRUE(eventually([&] {
      if (x->active_window() == target) return true;
      x->activate(target);
      return false;
    }));
  }
  void toggle_dictation() { x->press_keys({"Alt_L", "space"}); }
  std::optional<XProbe::WindowId> shown_hud() {
    auto hud = x->find_window(kHudTitle);
    if (hud && x->is_viewable(*hud)) return hud;
    return std::nullopt;
  }
  std::size_t documents_that_learnt(const std::string& mode) {
    std::set<std::string> documents;
    for (const auto& entry : hud_events()) {
      if (entry.value("mode", nlohmann::json()) == mode) documents.insert(entry.value("document", ""));
    }
    return documents.size();
  }
  nlohmann::json hud_events() {
    auto settings = nlohmann::json::parse(desktop.settings_text(), nullptr, false);
    if (!settings.is_object() || !settings.contains("fixtureHudEvents")) return nlohmann::json::array();
    return settings["fixtureHudEvents"];
  }
};

TEST(StatusHudWindow, ShowsWhileDictatingWithoutTakingTheFocusAndKeepsADraggedPlace) {
  HudDesktop session({.work_area = std::vector<long>{0, 24, 1280, 960}});
  session.start();
  if (::testing::Test::HasFatalFailure()) return;
  XProbe& x = *session.x;

  session.toggle_dictation();
  ASSERT_TRUE(eventually([&] { return session.shown_hud().has_value(); })) << session.desktop.kestro()->error_output();
  const auto hud = *session.shown_hud();
  EXPECT_EQ(x.active_window(), session.target);
  const auto states = x.net_wm_state(hud);
  for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
  }
  // Sticky: openbox puts a window on every workspace by its desktop number, not by a state atom.
  EXPECT_EQ(x.desktop(hud), XProbe::kAllDesktops);
  EXPECT_EQ(x.input_hint(hud), false);
  // Centred at the bottom of the work area the window manager announces: (1280 - 260) / 2, 24 + 960 - 164.
  EXPECT_EQ(x.position(hud), (XPoint{510, 820}));
  EXPECT_EQ(x.size(hud), (XPoint{260, 68}));

  // The page reloaded itself once it had learnt the mode: the new document is shown and learns it too
  // (from the event the reload re-sends, or from its own question when the event came before it
  // listened).
  ASSERT_TRUE(eventually([&] { return session.documents_that_learnt("listening") >= 2; }))
      << session.desktop.settings_text();
  EXPECT_TRUE(x.is_viewable(hud));

  // A click and a drag move the HUD and leave the focus where it was.
  const XPoint start = x.position(hud);
  const XPoint grip{start.x + 130, start.y + 34};
  x.click(grip);
  ASSERT_TRUE(eventually([&] { return x.input_free(); }));
  EXPECT_EQ(x.active_window(), session.target);
  x.press_button(true);
  const XPoint moved{start.x - 200, start.y - 300};
  for (int step = 1; step <= 10; ++step) {
    x.move_pointer({grip.x - 20 * step, grip.y - 30 * step});
    if (step == 1) (void)eventually([&] { return !(x.position(hud) == start); }, std::chrono::seconds(5));
  }
  EXPECT_TRUE(eventually([&] { return x.position(hud) == moved; }))
      << x.position(hud).x << "," << x.position(hud).y << "\n" << session.desktop.kestro()->error_output();
  x.press_button(false);
  ASSERT_TRUE(eventually([&] { return x.input_free(); }));
  EXPECT_EQ(x.active_window(), session.target);

  // Stopped, the HUD goes; the next dictation brings it back where the user left it.
  session.toggle_dictation();
  ASSERT_TRUE(eventually([&] { return !session.shown_hud(); })) << session.desktop.kestro()->error_output();
  // The stop showed "transcribing" before the HUD went.
  ASSERT_TRUE(eventually([&] { return session.hud_events().back()["mode"] == "transcribing"; }));
  const auto recorded = session.hud_events().size();
  session.toggle_dictation();
  ASSERT_TRUE(eventually([&] { return session.shown_hud().has_value(); })) << session.desktop.kestro()->error_output();
  EXPECT_EQ(x.position(hud), moved);
  EXPECT_TRUE(eventually([&] {
    const auto events = session.hud_events();
    return events.size() > recorded && events.back()["mode"] == "listening" && events.back()["source"] == "event";
  }));
  EXPECT_EQ(x.active_window(), session.target);
  session.toggle_dictation();
}

TEST(StatusHudWindow, IsPlacedInPhysicalPixelsAtScaleTwo) {
  HudDesktop session({.scale = 2, .work_area = std::vector<long>{0, 40, 1280, 900}});
  session.start();
  if (::testing::Test::HasFatalFailure()) return;
  session.toggle_dictation();
  ASSERT_TRUE(eventually([&] { return session.shown_hud().has_value(); })) << session.desktop.kestro()->error_output();
  const auto hud = *session.shown_hud();
  // 260 x 68 logical pixels are 520 x 136 on the screen: (1280 - 520) / 2, 40 + 900 - 328.
  EXPECT_EQ(session.x->size(hud), (XPoint{520, 136}));
  EXPECT_EQ(session.x->position(hud), (XPoint{380, 612}));
  EXPECT_EQ(session.x->active_window(), session.target);
  session.toggle_dictation();
}

}  // namespace
}  // namespace kestro::testing

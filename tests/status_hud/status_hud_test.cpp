#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/desktop_app.hpp"
#include "lib/commands.hpp"
#include "platform/fake_shell.hpp"
#include "settings/state.hpp"
#include "status_hud/status_hud.hpp"
#include "support/temp_dir.hpp"

namespace kestro::status_hud {
namespace {

using Lines = std::vector<std::string>;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalRect;

Monitor monitor(std::string name, PhysicalRect work_area, double scale = 1.0) {
  return Monitor{std::move(name), work_area, work_area, scale};
}

const Monitor kFirst = monitor("first", {{0, 0}, {1920, 1080}});
const Monitor kSecond = monitor("second", {{1920, 0}, {2560, 1440}});

TEST(StatusHudPlacement, BottomCentreOfTheWorkAreaAtAnyScale) {
  struct Case {
    std::string what;
    Monitor monitor;
    PhysicalPosition position;
  };
  const std::vector<Case> cases = {
      {"scale 1", monitor("m", {{0, 0}, {1920, 1080}}), {830, 916}},
      {"work area with an origin", monitor("m", {{100, 30}, {1820, 1050}}), {880, 916}},
      {"left of the primary monitor", monitor("m", {{-1920, -200}, {1920, 1080}}), {-1090, 716}},
      // The HUD's 260 x 68 logical pixels are 520 x 136 physical pixels here: centred, 28 above the bottom.
      {"scale 2", monitor("m", {{0, 50}, {3024, 1890}}, 2.0), {1252, 1612}},
      {"scale 1.5", monitor("m", {{0, 0}, {2880, 1620}}, 1.5), {1245, 1374}},
      {"narrower than the HUD", monitor("m", {{40, 0}, {200, 1080}}), {40, 916}},
      {"one pixel wider than the HUD", monitor("m", {{0, 0}, {261, 1080}}), {0, 916}},
      {"lower than the HUD's lift", monitor("m", {{0, 25}, {1920, 100}}), {830, 25}},
      {"narrower at scale 2", monitor("m", {{10, 0}, {500, 300}}, 2.0), {10, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(placement(c.monitor), c.position) << c.what;
}

struct StatusHud : ::testing::Test {
  testing::TempDir temp;
  std::shared_ptr<platform::FakeShell> shell = std::make_shared<platform::FakeShell>();
  std::shared_ptr<app::DesktopApp> app =
      std::make_shared<app::DesktopApp>(shell, app::DesktopApp::Options{.worker_threads = 1, .blocking_threads = 1});
  // A command's job may still hold the application when its answer arrives: it must let go on the main
  // thread before the shell goes away.
  ~StatusHud() override { shell->drain(); }

  void manage_settings(bool overlay) {
    settings::Settings record;
    record.general.show_status_overlay = overlay;
    app->manage(std::make_shared<settings::SettingsState>(temp / "settings.json", record));
  }
  // Runs `job` on the shell's main thread and waits for it and for the work it posted, up to the depth
  // of a show whose window was lost: its rebuilding posts a reveal, whose show is posted in turn.
  void on_main(std::function<void()> job) {
    ASSERT_TRUE(shell->post(std::move(job)));
    for (int depth = 0; depth < 3; ++depth) shell->drain();
  }
  void set_up_hud() {
    on_main([&] { setup(*app); });
    shell->clear_calls();
  }
  void create_main_window() {
    on_main([&] {
      platform::WindowOptions main;
      main.label = "main";
      main.visible = false;
      ASSERT_TRUE(shell->create_window(main));
    });
  }
  // The calls on the HUD, its events and the monitor queries; scripts shortened to their call.
  Lines hud_calls() const {
    Lines lines;
    for (auto line : shell->calls()) {
      if (line.starts_with("evaluate_script status-hud")) line = "evaluate_script status-hud";
      if (line.find("status-hud") != std::string::npos || line == "available_monitors" ||
          line == "current_monitor main") {
        lines.push_back(line);
      }
    }
    return lines;
  }
  std::optional<std::string> command_answer() {
    shell->set_command_handler(lib::command_dispatcher(app));
    auto answer = shell->invoke("status_hud_state", "{}", kWindowLabel).get();
    if (!answer) return std::nullopt;
    return *answer;
  }
  void page_load(platform::PageLoadEvent event) {
    on_main([&] {
      auto window = shell->window(kWindowLabel);
      ASSERT_TRUE(window);
      shell->window_state(kWindowLabel)->options.on_page_load(*window, event, "kestro-app://localhost/index.html");
    });
  }
};

// A reveal on the main thread: the non-activating show is posted, so it comes after the event.
const Lines kFirstReveal = {"current_monitor status-hud",
                            "available_monitors",
                            "set_position status-hud 830 916",
                            "set_focusable status-hud false",
                            "set_ignore_cursor_events status-hud false",
                            "evaluate_script status-hud",
                            R"(emit status-hud://state "listening")",
                            "native_handle status-hud",
                            "show_without_activation status-hud"};

TEST_F(StatusHud, SetUpBuildsTheWindowHiddenWithEveryAttribute) {
  on_main([&] { setup(*app); });
  EXPECT_TRUE(app->try_state<StatusHudState>());
  auto state = shell->window_state(kWindowLabel);
  ASSERT_TRUE(state);
  const auto& options = state->options;
  EXPECT_EQ(options.page, "index.html?window=status-hud");
  EXPECT_EQ(options.title, "Kestro Status");
  EXPECT_EQ(options.inner_size, (platform::LogicalSize{260, 68}));
  EXPECT_FALSE(options.resizable);
  EXPECT_FALSE(options.decorations);
  EXPECT_TRUE(options.transparent);
  EXPECT_TRUE(options.always_on_top);
  EXPECT_TRUE(options.visible_on_all_workspaces);
  EXPECT_FALSE(options.visible);
  EXPECT_FALSE(options.focused);
  EXPECT_FALSE(options.focusable);
  EXPECT_TRUE(options.skip_taskbar);
  ASSERT_EQ(options.init_scripts.size(), 1u);
  EXPECT_NE(options.init_scripts[0].find("__KESTRO_WINDOW_LABEL__"), std::string::npos);
  EXPECT_NE(options.init_scripts[0].find("DOMContentLoaded"), std::string::npos);
  EXPECT_FALSE(state->visible);
  EXPECT_EQ(command_answer(), "null");
}

TEST_F(StatusHud, TheFirstRevealPlacesTheHudAndLaterOnesLeaveItWhereItWasDragged) {
  manage_settings(true);
  shell->set_monitors({kFirst, kSecond});
  set_up_hud();
  on_main([&] { show(*app, StatusHudMode::Listening); });
  EXPECT_EQ(hud_calls(), kFirstReveal);
  EXPECT_TRUE(shell->window_state(kWindowLabel)->visible);
  EXPECT_EQ(command_answer(), R"("listening")");

  // The user drags it; the next reveals re-assert the flags and the order, and keep the place.
  on_main([&] { ASSERT_TRUE(shell->window(kWindowLabel)->set_position({5, 6})); });
  shell->clear_calls();
  on_main([&] {
    show(*app, StatusHudMode::Transcribing);
    hide(*app);
    show(*app, StatusHudMode::Listening);
  });
  EXPECT_EQ(hud_calls(), (Lines{"set_focusable status-hud false", "set_ignore_cursor_events status-hud false",
                                "evaluate_script status-hud", R"(emit status-hud://state "transcribing")",
                                "hide status-hud", "set_focusable status-hud false",
                                "set_ignore_cursor_events status-hud false", "evaluate_script status-hud",
                                R"(emit status-hud://state "listening")", "native_handle status-hud",
                                "show_without_activation status-hud", "native_handle status-hud",
                                "show_without_activation status-hud"}));
  EXPECT_EQ(shell->window_state(kWindowLabel)->position, (PhysicalPosition{5, 6}));
}

TEST_F(StatusHud, AFirstRevealOffTheMainThreadLeavesThePlacementToTheMainThread) {
  // Off the main thread the monitor queries would wait for it, and a show's caller may hold what the main
  // thread waits for: the show returns while the main thread is busy, and the main thread places the HUD.
  manage_settings(true);
  shell->set_monitors({kFirst});
  set_up_hud();
  std::promise<void> release;
  ASSERT_TRUE(shell->post([busy = release.get_future().share()] { busy.wait(); }));
  auto showing = std::async(std::launch::async, [&] { show(*app, StatusHudMode::Listening); });
  const bool returned = showing.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  const Lines before_main = hud_calls();
  release.set_value();
  showing.wait();
  on_main([] {});

  EXPECT_TRUE(returned);
  for (const auto& query : {"current_monitor status-hud", "available_monitors"}) {
    EXPECT_EQ(std::count(before_main.begin(), before_main.end(), query), 0) << query;
  }
  EXPECT_EQ(shell->window_state(kWindowLabel)->position, (PhysicalPosition{830, 916}));
  EXPECT_TRUE(shell->window_state(kWindowLabel)->visible);
}

TEST_F(StatusHud, TheMonitorIsTheMainWindowsEvenWhileItIsHidden) {
  struct Case {
    std::string what;
    std::optional<Monitor> main_monitor;
    std::optional<Monitor> hud_monitor;
    std::vector<Monitor> monitors;
    std::string failing_call;
    std::optional<PhysicalPosition> position;
  };
  const std::vector<Case> cases = {
      {"main on the second monitor", kSecond, kFirst, {kFirst, kSecond}, "", PhysicalPosition{3070, 1276}},
      {"main on none: the HUD's own", std::nullopt, kSecond, {kFirst}, "", PhysicalPosition{3070, 1276}},
      {"main's query fails: the HUD's own", kFirst, kSecond, {kFirst}, "current_monitor main", PhysicalPosition{3070, 1276}},
      {"neither: the first monitor", std::nullopt, std::nullopt, {kSecond, kFirst}, "", PhysicalPosition{3070, 1276}},
      {"no monitor at all", std::nullopt, std::nullopt, {}, "", std::nullopt},
      {"every query fails", kFirst, kFirst, {kFirst}, "current_monitor", std::nullopt},
  };
  create_main_window();
  set_up_hud();
  for (const auto& c : cases) {
    shell->set_window_monitor("main", c.main_monitor);
    shell->set_window_monitor(kWindowLabel, c.hud_monitor);
    shell->set_monitors(c.monitors);
    if (!c.failing_call.empty()) {
      shell->fail_calls(c.failing_call, "no answer");
      shell->fail_calls("available_monitors", "no answer");
    }
    on_main([&] { ASSERT_TRUE(shell->window(kWindowLabel)->set_position({-1, -1})); });
    shell->clear_calls();
    position_window(*app, *shell->window(kWindowLabel));
    std::optional<PhysicalPosition> position;
    for (const auto& line : shell->calls()) {
      if (line.starts_with("set_position status-hud ")) position = shell->window_state(kWindowLabel)->position;
    }
    EXPECT_EQ(position, c.position) << c.what;
    shell->clear_failures();
  }
}

TEST_F(StatusHud, AHideBeforeThePostedWorkRunsKeepsTheHudHidden) {
  manage_settings(true);
  shell->set_monitors({kFirst});
  // The window was lost: the show posts its rebuilding, and a hide comes in before that runs.
  on_main([&] {
    app->manage(std::make_shared<StatusHudState>());
    show(*app, StatusHudMode::Listening);
    hide(*app);
  });
  EXPECT_TRUE(shell->called("create_window status-hud index.html?window=status-hud"));
  EXPECT_FALSE(shell->called("show_without_activation status-hud"));
  EXPECT_EQ(shell->events(), std::vector<platform::FakeShell::Event>{});

  // Without the hide, the rebuilt window is revealed.
  on_main([&] { shell->window(kWindowLabel)->close(); });
  on_main([&] { show(*app, StatusHudMode::Transcribing); });
  EXPECT_TRUE(shell->called("show_without_activation status-hud"));
  EXPECT_TRUE(shell->window_state(kWindowLabel)->visible);

  // The window exists and the show is made on the main thread: the hide that follows in the same turn
  // wins over the show that the reveal posted.
  shell->clear_calls();
  on_main([&] {
    hide(*app);
    show(*app, StatusHudMode::Listening);
    hide(*app);
  });
  EXPECT_FALSE(shell->called("show_without_activation status-hud"));
  EXPECT_FALSE(shell->window_state(kWindowLabel)->visible);
}

TEST_F(StatusHud, WithTheOverlayOffShowHidesAndNothingIsStored) {
  manage_settings(false);
  set_up_hud();
  show(*app, StatusHudMode::Listening);
  shell->drain();
  EXPECT_EQ(hud_calls(), Lines{"hide status-hud"});
  EXPECT_EQ(command_answer(), "null");
  EXPECT_EQ(shell->events(), std::vector<platform::FakeShell::Event>{});
}

TEST_F(StatusHud, ReconcilingHidesWhenTheOverlayIsOffAndNeverShows) {
  set_up_hud();
  for (bool overlay : {true, false}) {
    auto fresh = std::make_shared<app::DesktopApp>(shell, app::DesktopApp::Options{.worker_threads = 1, .blocking_threads = 1});
    settings::Settings record;
    record.general.show_status_overlay = overlay;
    fresh->manage(std::make_shared<settings::SettingsState>(temp / "settings.json", record));
    fresh->manage(std::make_shared<StatusHudState>());
    shell->clear_calls();
    reconcile_settings(*fresh);
    shell->drain();
    EXPECT_EQ(shell->called("hide status-hud"), !overlay) << overlay;
    EXPECT_FALSE(shell->called("show_without_activation status-hud")) << overlay;
  }
}

TEST_F(StatusHud, APageLoadWhileAModeIsStoredShowsTheHudAndResendsTheMode) {
  manage_settings(true);
  shell->set_monitors({kFirst});
  set_up_hud();
  page_load(platform::PageLoadEvent::Finished);
  EXPECT_EQ(hud_calls(), Lines{});

  on_main([&] { show(*app, StatusHudMode::Transcribing); });
  shell->clear_calls();
  page_load(platform::PageLoadEvent::Started);
  EXPECT_EQ(hud_calls(), Lines{});
  page_load(platform::PageLoadEvent::Finished);
  EXPECT_EQ(hud_calls(), (Lines{"evaluate_script status-hud", R"(emit status-hud://state "transcribing")",
                                "native_handle status-hud", "show_without_activation status-hud"}));

  hide(*app);
  shell->clear_calls();
  page_load(platform::PageLoadEvent::Finished);
  EXPECT_EQ(hud_calls(), Lines{});
}

TEST_F(StatusHud, BrokenLocksAndAMissingHandleAreReportedOrTolerated) {
  manage_settings(true);
  shell->set_monitors({kFirst});
  set_up_hud();
  auto state = app->try_state<StatusHudState>();

  // Without a native window the HUD is not shown, and one line says so.
  shell->fail_calls("native_handle", "destroyed");
  ::testing::internal::CaptureStderr();
  show(*app, StatusHudMode::Listening);
  shell->drain();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "status hud: native window unavailable\n");
  EXPECT_FALSE(shell->window_state(kWindowLabel)->visible);
  shell->clear_failures();

  // A broken placement lock places the HUD at every reveal.
  state->positioned.poison_for_test();
  shell->clear_calls();
  show(*app, StatusHudMode::Listening);
  show(*app, StatusHudMode::Listening);
  shell->drain();
  const auto calls = shell->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_position status-hud 830 916"), 2);

  // A broken mode lock stores and reads nothing: the command answers null, the page load does nothing.
  state->mode.poison_for_test();
  show(*app, StatusHudMode::Transcribing);
  shell->drain();
  EXPECT_EQ(command_answer(), "null");
  shell->clear_calls();
  page_load(platform::PageLoadEvent::Finished);
  EXPECT_EQ(hud_calls(), Lines{});
}

TEST_F(StatusHud, APreCreationFailureIsPrintedAndTheFirstShowBuildsTheWindow) {
  manage_settings(true);
  shell->set_monitors({kFirst});
  shell->fail_calls("create_window status-hud", "no display");
  ::testing::internal::CaptureStderr();
  on_main([&] { setup(*app); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "status hud: failed to pre-create window: no display\n");
  shell->clear_failures();

  // From a thread of the engine's: the rebuilding and the reveal run on the main thread.
  std::thread engine([&] { show(*app, StatusHudMode::Listening); });
  engine.join();
  on_main([] {});
  EXPECT_TRUE(shell->window_state(kWindowLabel));
  EXPECT_TRUE(shell->window_state(kWindowLabel)->visible);
  EXPECT_EQ(shell->events().back(), (platform::FakeShell::Event{"status-hud://state", R"("listening")"}));
}

}  // namespace
}  // namespace kestro::status_hud

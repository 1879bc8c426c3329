// The menu-bar icon and its menu against the recording fake shell.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/shell_port.hpp"
#include "app_shell/tray.hpp"
#include "app_shell/window_policy.hpp"
#include "updater/phase.hpp"
#include "tray_fixture.hpp"

namespace kestro::testing {
namespace {

using app_shell::StartRecovery;
using app_shell::TrayVisual;

// The update item's idle text ends in a single ellipsis character, while the settings item uses
// three dots.
constexpr const char* kUpdateText = "Check for Updates\u2026";

// Counts requests for the deferred auto-download, so tests can tell which engine notices ask for
// it.
class CountingUpdater final : public app::UpdaterPort {
 public:
  void spawn_deferred_auto_download(app::AppHandle&) override { ++calls; }
  std::atomic<int> calls{0};
};

class TrayTest : public ShellRulesTest {};

// Checks the options handed to the fake when the icon is created, then the state left after
// set-up's first refresh.
TEST_F(TrayTest, SetupCreatesTheMenuAndIconAsGiven) {
  set_up_shell();
  auto tray = desktop.shell->tray_state();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->options.id, "kestro-tray");
  EXPECT_EQ(tray->options.tooltip, "Kestro");
  EXPECT_TRUE(tray->options.icon_is_template);
  EXPECT_TRUE(tray->options.icon == app_shell::tray_icon_image(TrayVisual::Idle));
  EXPECT_TRUE(tray->options.menu_on_left_click);

  struct Line {
    bool separator;
    std::string id, text;
    bool enabled;
    std::optional<std::string> accelerator;
  };
  // Nine places, three of them separators; for a separator only the flag is compared, through the
  // continue below. The status and language lines are disabled, and only Quit carries an
  // accelerator.
  const std::vector<Line> expected{
      {false, "tray-status", "Idle", false, std::nullopt},
      {true, "", "", true, std::nullopt},
      {false, "tray-toggle-dictation", "Start Dictation", true, std::nullopt},
      {false, "tray-language", "Language: English", false, std::nullopt},
      {true, "", "", true, std::nullopt},
      {false, "tray-update", kUpdateText, true, std::nullopt},
      {false, "tray-open-settings", "Settings...", true, std::nullopt},
      {true, "", "", true, std::nullopt},
      {false, "tray-quit", "Quit Kestro", true, "Cmd+Q"},
  };
  ASSERT_EQ(tray->options.menu.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& entry = tray->options.menu[i];
    EXPECT_EQ(entry.separator, expected[i].separator) << "place " << i + 1;
    if (entry.separator) continue;
    EXPECT_EQ(entry.item.id, expected[i].id) << "place " << i + 1;
    EXPECT_EQ(entry.item.text, expected[i].text) << "place " << i + 1;
    EXPECT_EQ(entry.item.enabled, expected[i].enabled) << "place " << i + 1;
    EXPECT_EQ(entry.item.accelerator, expected[i].accelerator) << "place " << i + 1;
  }

  // Set-up ends with the policy and a refresh: the icon is shown, no window is active, the menu is rendered.
  EXPECT_TRUE(tray->visible);
  // With an icon the app runs as an accessory with no Dock entry; the tests where the icon fails
  // expect Regular instead.
  EXPECT_EQ(desktop.shell->activation_policy(), platform::ActivationPolicy::Accessory);
  EXPECT_EQ(tray->tooltip, "Kestro - Idle");
  // After the refresh the toggle text carries the shortcut hint, two spaces and the fixture's
  // Alt+Space, which the creation options above did not yet have.
  EXPECT_EQ(item_text("tray-toggle-dictation"), "Start Dictation  Alt+Space");
  EXPECT_EQ(item_text("tray-update"), kUpdateText);
  expect_icon(TrayVisual::Idle, "after set-up");
}

TEST_F(TrayTest, RefreshTableOverPhaseErrorShortcutRecoveryAndClock) {
  set_up_shell();
  // Each row sets the engine phase, error, shortcut in force, clock and recovery, then expects
  // what one refresh renders.
  struct Case {
    std::uint8_t phase;
    std::optional<std::string> error;
    // The shortcut in force; the settings ask for Alt+Space throughout.
    std::optional<std::string> held;
    std::optional<std::int64_t> clock_seconds;  // seconds since the recording clock was set
    // A recovery renames the settings item even in Idle with no error, as the last row shows.
    std::optional<StartRecovery> recovery;
    std::string status, toggle;
    bool toggle_enabled;
    TrayVisual visual;
    std::string settings_item;
  };
  // Rows run in order on one shell, so each row sets every input again. Phase 0 and the unknown 7
  // read Idle; 1 to 5 read Starting, Listening, Processing, Decoding and Updating. An error
  // replaces the status in phases 0, 2, 3 and 7, but in 1 and 4 it only turns the icon to Error.
  // The toggle is disabled in 1, 4 and 5. The listening clock counts minutes past 59: 3725 seconds
  // is 62 minutes 5 seconds, so 62:05.
  const Case cases[] = {
      {0, {}, "Alt+Space", {}, {}, "Idle", "Start Dictation  Alt+Space", true, TrayVisual::Idle, "Settings..."},
      // Asked for but taken by another program: pressing it does nothing, so the menu names none.
      {0, {}, {}, {}, {}, "Idle", "Start Dictation", true, TrayVisual::Idle, "Settings..."},
      {0, "boom", "Alt+Space", {}, {}, "Error: boom", "Start Dictation  Alt+Space", true, TrayVisual::Error,
       "Settings..."},
      {7, {}, "Alt+Space", {}, {}, "Idle", "Start Dictation  Alt+Space", true, TrayVisual::Idle, "Settings..."},
      {7, "late", {}, {}, {}, "Error: late", "Start Dictation", true, TrayVisual::Error, "Settings..."},
      {1, "boom", "Alt+Space", {}, {}, "Starting...", "Starting...  Alt+Space", false, TrayVisual::Error,
       "Settings..."},
      {1, {}, "Control+Alt+Space", {}, {}, "Starting...", "Starting...  Ctrl+Alt+Space", false,
       TrayVisual::Busy, "Settings..."},
      {2, {}, "Command+Shift+D", 7, {}, "Listening 0:07", "Stop Dictation  Shift+Super+D", true,
       TrayVisual::Listening, "Settings..."},
      {2, {}, "Control+Command+D", 3725, {}, "Listening 62:05", "Stop Dictation  Ctrl+Super+D", true,
       TrayVisual::Listening, "Settings..."},
      {2, {}, {}, {}, {}, "Listening 0:00", "Stop Dictation", true, TrayVisual::Listening, "Settings..."},
      {2, "mic gone", "Alt+Space", 5, StartRecovery::Dictation, "Error: mic gone", "Stop Dictation  Alt+Space", true,
       TrayVisual::Error, "Open Dictation Settings..."},
      {3, {}, "Alt+Space", 60, {}, "Processing...", "Stop Dictation  Alt+Space", true, TrayVisual::Busy,
       "Settings..."},
      {3, "x", "Alt+Space", {}, StartRecovery::Permissions, "Error: x", "Stop Dictation  Alt+Space", true,
       TrayVisual::Error, "Open Permissions..."},
      {4, {}, "Alt+Space", {}, {}, "Decoding...", "Decoding...  Alt+Space", false, TrayVisual::Busy, "Settings..."},
      {4, "x", "Alt+Space", {}, {}, "Decoding...", "Decoding...  Alt+Space", false, TrayVisual::Error,
       "Settings..."},
      {5, {}, "Alt+Space", {}, {}, "Updating...", "Updating...  Alt+Space", false, TrayVisual::Busy, "Settings..."},
      {0, {}, "Alt+Space", {}, StartRecovery::Permissions, "Idle", "Start Dictation  Alt+Space", true,
       TrayVisual::Idle, "Open Permissions..."},
  };
  auto state = shell_state();
  for (const Case& c : cases) {
    // Names the row's inputs so a failing expectation points at its case.
    const std::string why = "phase " + std::to_string(c.phase) + " error " + c.error.value_or("none") +
                            " held " + c.held.value_or("none");
    set_phase(c.phase);
    hold_shortcut(c.held);
    // Passing no error clears the one a previous row set; the Idle row for phase 7 after "boom"
    // depends on it.
    app_shell::set_engine_error(desktop.app, c.error, c.recovery);
    std::optional<app_shell::MonotonicClock::time_point> started;
    // The start is placed clock_seconds before now, so the shown elapsed time equals it; 7 gives
    // 0:07. A row without a clock writes none, and Listening then shows 0:00.
    if (c.clock_seconds) started = state->now() - std::chrono::seconds(*c.clock_seconds);
    app_shell::write_part(state->recording_clock, started);

    // Every expectation below reads what this one refresh rendered.
    app_shell::refresh_menu(desktop.app);

    EXPECT_EQ(item_text("tray-status"), c.status) << why;
    EXPECT_EQ(item_text("tray-toggle-dictation"), c.toggle) << why;
    EXPECT_EQ(item_enabled("tray-toggle-dictation"), c.toggle_enabled) << why;
    EXPECT_EQ(item_text("tray-open-settings"), c.settings_item) << why;
    EXPECT_EQ(item_text("tray-update"), kUpdateText) << why;
    EXPECT_TRUE(item_enabled("tray-update")) << why;
    EXPECT_EQ(desktop.shell->tray_state()->tooltip, "Kestro - " + c.status) << why;
    expect_icon(c.visual, why);
  }
}

// The hint names the keys as this desktop prints them, whatever spelling the accelerator in force uses.
TEST(TrayShortcutHint, NamesTheKeysByThisDesktopsNames) {
  struct Case {
    std::optional<std::string> in_force;
    std::string hint;
  };
  // Spellings are normalised: Control to Ctrl, Command or Cmd to Super, Option to Alt, in any
  // letter case. Modifiers are reordered Ctrl, Alt, Shift, Super, so Shift+Alt+Ctrl+Super+K
  // becomes Ctrl+Alt+Shift+Super+K. Escape shortens to Esc and Left becomes an arrow. The two
  // leading spaces separate the hint from the item text.
  const Case cases[] = {
      {"Alt+Space", "  Alt+Space"},
      {"Control+Shift+J", "  Ctrl+Shift+J"},
      {"Control+Super+D", "  Ctrl+Super+D"},
      {"command+control+d", "  Ctrl+Super+D"},
      {"Option+Cmd+Space", "  Alt+Super+Space"},
      {"Shift+Alt+Ctrl+Super+K", "  Ctrl+Alt+Shift+Super+K"},
      {"Alt+Escape", "  Alt+Esc"},
      {"Control+Left", "  Ctrl+\u2190"},
      {"Control+F13", "  Ctrl+F13"},
      // What the shortcut reader refuses is shown as it is held.
      {"Hyper+K", "  Hyper+K"},
      // None held: switched off, or taken by another program.
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_shell::shortcut_hint(c.in_force), c.hint) << c.in_force.value_or("none");
  }
}

// The recovery depends on the message as well as the code. An accessibility error maps to
// Permissions only when it says not granted. A microphone error maps to Permissions for a missing
// grant and to Dictation otherwise.
TEST_F(TrayTest, EngineErrorChoosesTheRecoveryAndAsksForTheDeferredDownload) {
  auto updater = std::make_shared<CountingUpdater>();
  desktop.app.manage<app::UpdaterPort>(updater);
  set_up_shell();
  struct Case {
    std::string code, message;
    std::optional<StartRecovery> recovery;
    std::string settings_item;
  };
  const Case cases[] = {
      {"ax", "accessibility permission not granted", StartRecovery::Permissions, "Open Permissions..."},
      {"ax", "accessibility permission missing", std::nullopt, "Settings..."},
      {"mic", "microphone permission not granted", StartRecovery::Permissions, "Open Permissions..."},
      {"mic", "input device disappeared", StartRecovery::Dictation, "Open Dictation Settings..."},
      {"model", "no compatible speech model selected", StartRecovery::Dictation, "Open Dictation Settings..."},
      {"decode", "decoder failed", std::nullopt, "Settings..."},
      {"secure-input", "secure input is on", std::nullopt, "Settings..."},
  };
  auto state = shell_state();
  int expected_downloads = 0;
  for (const Case& c : cases) {
    // The clock is started before each error, so the check below shows that the error notice
    // stopped it.
    app_shell::write_part(state->recording_clock, std::optional(state->now()));
    app_shell::on_engine_error(desktop.app, c.code, c.message);
    // The error comes first and the "error" phase notice second; each case is expected to ask once
    // for the deferred download, which the final count of seven checks.
    app_shell::on_engine_phase(desktop.app, "error");
    ++expected_downloads;
    EXPECT_EQ(app_shell::last_recovery(desktop.app), c.recovery) << c.code << " " << c.message;
    EXPECT_EQ(app_shell::last_error(desktop.app), c.message);
    EXPECT_EQ(item_text("tray-open-settings"), c.settings_item) << c.code << " " << c.message;
    EXPECT_EQ(item_text("tray-status"), "Error: " + c.message);
    // The read succeeds but holds no start time: the clock is unset.
    EXPECT_FALSE(app_shell::read_part(state->recording_clock).value()) << "the clock is unset";
    expect_icon(TrayVisual::Error, c.code);
  }
  EXPECT_EQ(updater->calls, expected_downloads);
}

// Walks phase notices in order from a seeded error, checking what each keeps, how the listening
// clock moves and how many refreshers have started.
TEST_F(TrayTest, PhaseNoticesClearTheErrorAndDriveTheClock) {
  auto updater = std::make_shared<CountingUpdater>();
  desktop.app.manage<app::UpdaterPort>(updater);
  set_up_shell();
  auto state = shell_state();
  // With an hour between refreshes the refresher never redraws during the test, so each status
  // below comes only from the notice; refreshers_started still counts each one begun.
  state->refresh_interval = std::chrono::hours(1);  // the refresher itself stays out of this test

  struct Step {
    const char* notice;
    std::uint8_t phase;
    std::int64_t advance_seconds;  // the clock moves before the notice
    bool error_kept;
    std::string status;
    std::uint64_t refreshers;
  };
  // Starting keeps the error, and recording clears it and its recovery. The unknown notice nine
  // seconds later shows 0:09 from the clock that is still running. Recording after Processing
  // restarts the clock, so four seconds on it still reads 0:00 and adds no refresher; only
  // recording after Done starts a second one.
  const Step steps[] = {
      {"starting", 1, 0, true, "Starting...", 0},
      {"recording", 2, 0, false, "Listening 0:00", 1},
      {"starting", 2, 9, false, "Listening 0:09", 1},  // any other text only refreshes
      {"processing", 3, 0, false, "Processing...", 1},
      {"recording", 2, 4, false, "Listening 0:00", 1},  // after a segment: the clock restarts, no second refresher
      {"transcribing", 4, 3, false, "Decoding...", 1},
      {"done", 0, 0, false, "Idle", 1},
      {"recording", 2, 0, false, "Listening 0:00", 2},  // a new dictation: a new refresher
  };
  // Seeds an error and a recovery for the first step to keep.
  app_shell::set_engine_error(desktop.app, "old failure", StartRecovery::Permissions);
  for (const Step& step : steps) {
    // The clock moves before the phase and the notice, so each notice sees the advanced time.
    clock_seconds += step.advance_seconds;
    set_phase(step.phase);
    app_shell::on_engine_phase(desktop.app, step.notice);
    EXPECT_EQ(app_shell::last_error(desktop.app).has_value(), step.error_kept) << step.notice;
    if (!step.error_kept) EXPECT_FALSE(app_shell::last_recovery(desktop.app)) << step.notice;
    EXPECT_EQ(item_text("tray-status"), step.status) << step.notice;
    EXPECT_EQ(state->refreshers_started.load(), step.refreshers) << step.notice;
  }
  EXPECT_EQ(updater->calls, 1) << "only \"done\" asks for the deferred download";
}

// The update item's text and enabled state come from the updater phase, with the engine phase
// deciding whether a pending restart may be clicked.
TEST_F(TrayTest, TheUpdateItemFollowsTheUpdater) {
  set_up_shell();
  auto updater_state = desktop.app.try_state<updater::UpdaterRuntimeState>();
  using P = updater::UpdaterPhase;
  struct Case {
    P phase;
    std::uint8_t engine_phase;
    std::string text;
    bool enabled;
  };
  // Downloading is never clickable. Restart to Update is enabled while the engine is idle but not
  // while it listens (phase 2), while Up to Date stays enabled during listening.
  const Case cases[] = {
      {P{P::Idle{}}, 0, "Check for Updates\u2026", true},
      {P{P::Downloading{"1.2.3"}}, 0, "Downloading Update\u2026", false},
      {P{P::UpToDate{}}, 2, "Kestro is Up to Date", true},
      {P{P::RestartPending{"1.2.3"}}, 0, "Restart to Update", true},
      {P{P::RestartPending{"1.2.3"}}, 2, "Restart to Update", false},
  };
  for (const Case& c : cases) {
    **updater_state->phase_lock().lock() = c.phase;
    set_phase(c.engine_phase);
    app_shell::refresh_menu(desktop.app);
    EXPECT_EQ(item_text("tray-update"), c.text);
    EXPECT_EQ(item_enabled("tray-update"), c.enabled) << c.text << " engine " << int(c.engine_phase);
  }
}

// apply_tray_visual remembers the last visual it drew and skips a repeat.
TEST_F(TrayTest, TheSameVisualTwiceDrawsOnce) {
  set_up_shell();
  desktop.shell->clear_calls();
  app_shell::apply_tray_visual(desktop.app, TrayVisual::Listening);
  app_shell::apply_tray_visual(desktop.app, TrayVisual::Listening);
  // The second Listening apply draws nothing: the log holds one icon and one title clear.
  EXPECT_EQ(calls_starting("tray set_icon"), 1u);
  EXPECT_EQ(calls_starting("tray set_title none"), 1u) << "the title text is cleared with the image";
  app_shell::apply_tray_visual(desktop.app, TrayVisual::Idle);
  // Idle is drawn as the 80x72 template image.
  EXPECT_EQ(calls_starting("tray set_icon 80x72 template"), 1u);
  // A broken cache reads as none applied: the visual is drawn again every time.
  shell_state()->cached_visual.poison_for_test();
  app_shell::apply_tray_visual(desktop.app, TrayVisual::Idle);
  app_shell::apply_tray_visual(desktop.app, TrayVisual::Idle);
  // With the cache poisoned both Idle applies draw, taking the count from 1 to 3.
  EXPECT_EQ(calls_starting("tray set_icon 80x72 template"), 3u);
}

// When the tray cannot be created, set-up logs why and keeps the Regular policy so the Dock entry
// stays. Later phase, error and refresh calls reach neither the menu nor the icon.
TEST_F(TrayTest, WithoutAnIconNothingIsRenderedAndTheDockStays) {
  desktop.shell->fail_calls("create_tray", "no StatusNotifierWatcher on the session bus");
  ::testing::internal::CaptureStderr();
  set_up_shell();
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, "app shell: failed to create tray; keeping Dock app visible: "
                   "no StatusNotifierWatcher on the session bus\n");
  EXPECT_EQ(desktop.shell->activation_policy(), platform::ActivationPolicy::Regular);
  desktop.shell->clear_calls();
  set_phase(2);
  app_shell::on_engine_phase(desktop.app, "recording");
  app_shell::on_engine_error(desktop.app, "mic", "device gone");
  app_shell::refresh_menu(desktop.app);
  EXPECT_EQ(calls_starting("menu "), 0u);
  EXPECT_EQ(calls_starting("tray "), 0u);
}

// Poisons the tray lock in a state the test registers itself, so setup meets the broken lock after
// creating the icon. The icon is hidden again, nothing renders and the Dock entry stays.
TEST_F(TrayTest, ABrokenTrayLockAtSetUpDiscardsTheNewIcon) {
  auto state = std::make_shared<app_shell::AppShellState>();
  state->tray.poison_for_test();
  desktop.app.manage(state);
  ::testing::internal::CaptureStderr();
  desktop.on_main([this] { app_shell::setup(desktop.app); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app shell: tray state lock poisoned; tray unavailable\n");
  EXPECT_FALSE(desktop.shell->tray_state()->visible) << "the discarded icon disappears";
  EXPECT_EQ(calls_starting("menu "), 0u) << "nothing renders without the icon";
  EXPECT_EQ(desktop.shell->activation_policy(), platform::ActivationPolicy::Regular);
}

// Clicking Quit with a main window open sets exit_requested and ends the loop with status 0.
TEST_F(TrayTest, QuitSetsTheExitFlagAndExitsWithStatusZero) {
  set_up_shell();
  desktop.on_main([this] { ASSERT_TRUE(desktop.shell->create_window({.label = "main"})); });
  desktop.shell->click_menu_item("tray-quit");
  EXPECT_TRUE(shell_state()->exit_requested.load());
  // The loop may end after the click returns, so the test waits for it.
  ASSERT_TRUE(eventually([this] { return desktop.shell->loop_ended(); }));
  EXPECT_EQ(desktop.shell->exit_code(), 0);
}

TEST_F(TrayTest, TheQuitCombinationInAWindowQuitsAsTheItemDoesWithOrWithoutTheIcon) {
  // Each pass builds its own desktop with none of the fixture's states, so set-up runs fresh with
  // or without a tray.
  for (bool icon : {true, false}) {
    SCOPED_TRACE(icon ? "with the icon" : "without the icon");
    FakeDesktop own;
    own.start();
    if (!icon) own.shell->fail_calls("create_tray", "no session bus");
    ::testing::internal::CaptureStderr();
    own.on_main([&own] { app_shell::setup(own.app); });
    (void)::testing::internal::GetCapturedStderr();
    // Set-up registers the Cmd+Q window accelerator in both passes, including the one where the
    // tray failed.
    EXPECT_TRUE(own.shell->called("add_window_accelerator Cmd+Q"));
    own.on_main([&own] { ASSERT_TRUE(own.shell->create_window({.label = "main"})); });
    own.shell->press_window_accelerator("Cmd+Q");
    EXPECT_TRUE(app_shell::shell_state(own.app)->exit_requested.load());
    ASSERT_TRUE(eventually([&own] { return own.shell->loop_ended(); }));
    EXPECT_EQ(own.shell->exit_code(), 0);
  }
}

// Without a recovery the settings item opens the settings window with no tab. With a recovery,
// each click also selects the recovery's tab and the recovery stays pending.
TEST_F(TrayTest, SettingsItemOpensTheWindowOrTheRecoveryTabAndKeepsTheRecovery) {
  set_up_shell();
  desktop.shell->click_menu_item("tray-open-settings");
  desktop.shell->drain();
  EXPECT_TRUE(desktop.shell->called("create_window settings index.html"));
  EXPECT_TRUE(desktop.shell->events().empty()) << "no tab, no select-tab event";

  // The error alone, without a phase notice, sets the Permissions recovery.
  app_shell::on_engine_error(desktop.app, "mic", "microphone permission not granted");
  // The trace is written even with the variable set to an empty value, once per click.
  setenv("KESTRO_DEBUG_AFTER_DICTATION", "", 1);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    desktop.shell->click_menu_item("tray-open-settings");
    desktop.shell->drain();
  }
  const std::string trace = ::testing::internal::GetCapturedStderr();
  unsetenv("KESTRO_DEBUG_AFTER_DICTATION");
  const std::string line =
      "[after-dictation] event=start_recovery session_id=none outcome=recovery_open recovery=Permissions "
      "target=settings:permissions settings_opened=true\n";
  EXPECT_EQ(trace, line + line);
  using Event = platform::FakeShell::Event;
  EXPECT_EQ(desktop.shell->events(),
            (std::vector<Event>{{"settings://select-tab", "\"permissions\""},
                                {"settings://select-tab", "\"permissions\""}}));
  EXPECT_EQ(app_shell::last_recovery(desktop.app), StartRecovery::Permissions) << "the recovery stays pending";
  EXPECT_EQ(item_text("tray-open-settings"), "Open Permissions...");
}

// Ending the loop first makes opening settings fail when it is scheduled on the main thread.
TEST_F(TrayTest, AFailedSettingsOpeningShowsOnTheStatusLine) {
  set_up_shell();
  desktop.shell->exit(0);
  ASSERT_TRUE(eventually([this] { return desktop.shell->loop_ended(); }));
  app_shell::handle_menu_event(desktop.app, "tray-open-settings");
  // The failure shows as an error on the status line, with each layer's context joined by ": ",
  // and the settings item has no recovery to offer.
  EXPECT_EQ(item_text("tray-status"),
            "Error: Settings unavailable: open settings window: schedule on main thread: the main loop has ended");
  EXPECT_EQ(item_text("tray-open-settings"), "Settings...");
  expect_icon(TrayVisual::Error, "failed opening");
  // It stays until the engine reports again.
  app_shell::refresh_menu(desktop.app);
  // rfind at position 0 checks the prefix: a refresh keeps the failure.
  EXPECT_EQ(item_text("tray-status").rfind("Error: Settings unavailable: ", 0), 0u);
  set_phase(2);
  // A recording notice replaces the failure with the listening status.
  app_shell::on_engine_phase(desktop.app, "recording");
  EXPECT_EQ(item_text("tray-status"), "Listening 0:00");
}

// Phase 4 makes the toggle refuse; the earlier microphone error supplies the Dictation recovery
// named in the trace.
TEST_F(TrayTest, MenuToggleReachesTheEngineAfter75MsAndReportsItsFailure) {
  set_up_shell();
  // An hour between refreshes keeps the refresher from writing the status line the test waits for.
  shell_state()->refresh_interval = std::chrono::hours(1);
  set_phase(4);  // transcribing: the toggle refuses
  app_shell::on_engine_error(desktop.app, "mic", "input device disappeared");
  desktop.shell->clear_calls();
  setenv("KESTRO_DEBUG_AFTER_DICTATION", "1", 1);
  ::testing::internal::CaptureStderr();
  const auto clicked = std::chrono::steady_clock::now();
  desktop.shell->click_menu_item("tray-toggle-dictation");
  // Right after the click nothing has rendered; the status write awaited below marks the task
  // having reached the engine.
  EXPECT_EQ(calls_starting("menu set_text tray-status"), 0u) << "the click only starts the task";
  ASSERT_TRUE(eventually([this] { return calls_starting("menu set_text tray-status") > 0; }));
  const auto reached = std::chrono::steady_clock::now();
  const std::string lines = ::testing::internal::GetCapturedStderr();
  unsetenv("KESTRO_DEBUG_AFTER_DICTATION");
  EXPECT_GE(reached - clicked, std::chrono::milliseconds(75));
  EXPECT_EQ(lines,
            "app shell: Start Dictation failed: dictation is starting or transcribing\n"
            "[after-dictation] event=start_recovery session_id=none outcome=error "
            "error=dictation is starting or transcribing recovery=Some(Dictation) settings_opened=false\n");
  // The refusal does not show on the status line, which stays Decoding... in phase 4, and does not
  // replace the engine's error.
  EXPECT_EQ(item_text("tray-status"), "Decoding...");
  EXPECT_EQ(app_shell::last_error(desktop.app), "input device disappeared") << "the engine's error is left";
}

// Only releasing the left button refreshes the menu, seen as exactly one status write; a press or
// any other button leaves it alone.
TEST_F(TrayTest, LeftClickReleaseRefreshesOtherIconEventsDoNot) {
  set_up_shell();
  struct Case {
    platform::MouseButton button;
    platform::ButtonState state;
    bool refreshes;
  };
  const Case cases[] = {
      {platform::MouseButton::Left, platform::ButtonState::Up, true},
      {platform::MouseButton::Left, platform::ButtonState::Down, false},
      {platform::MouseButton::Right, platform::ButtonState::Up, false},
      {platform::MouseButton::Middle, platform::ButtonState::Up, false},
  };
  for (const Case& c : cases) {
    desktop.shell->clear_calls();
    desktop.shell->click_tray({c.button, c.state});
    EXPECT_EQ(calls_starting("menu set_text tray-status") == 1, c.refreshes) << int(c.button) << int(c.state);
  }
}

}  // namespace
}  // namespace kestro::testing

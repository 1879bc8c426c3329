// The window policy and the run events against the recording fake shell.

#include <gtest/gtest.h>

#include "app_shell/window_policy.hpp"
#include "tray_fixture.hpp"

namespace kestro::testing {
namespace {

using platform::ActivationPolicy;

class WindowPolicyTest : public ShellRulesTest {
 protected:
  // Creates the window `label`, shown, as the configuration or the settings store would.
  void create(const std::string& label, bool visible = true) {
    // The creation runs through `on_main`, so the window is made on the fake shell's main thread;
    // an ASSERT failing inside the lambda ends only the lambda, not the test body.
    desktop.on_main([&] { ASSERT_TRUE(desktop.shell->create_window({.label = label, .visible = visible})); });
  }
  // Reads the state with `value()`, so it presumes a window named `label` exists.
  bool visible(const std::string& label) { return desktop.shell->window_state(label).value().visible; }
  // In the window list, minimised.
  bool minimised(const std::string& label) {
    // Both flags are needed: a window that is minimised but also hidden is off the window list, so
    // it does not count here.
    const auto state = desktop.shell->window_state(label).value();
    return state.visible && state.minimized;
  }
  // The mark is the application's own record of a window it hid in place of a close, kept apart
  // from the shell's visibility flags.
  bool marked(const std::string& label) { return app_shell::user_facing_window_is_marked_hidden(desktop.app, label); }
  ActivationPolicy policy() { return desktop.shell->activation_policy(); }
  // A shortcut press that starts a dictation, with the calls of the press alone recorded.
  void press_shortcut() {
    // Clearing first leaves only the press's own calls to check. The hide is posted to the main
    // loop, so `drain` must run before the calls are read.
    desktop.shell->clear_calls();
    app_shell::hide_settings_before_shortcut_dictation(desktop.app);
    desktop.shell->drain();
  }
};

TEST_F(WindowPolicyTest, WithoutAnIconThePolicyStaysRegularAndAClosedWindowStaysInTheWindowList) {
  // With the tray creation failing there is no icon; the failure printed during setup is captured
  // only to keep it out of the output.
  desktop.shell->fail_calls("create_tray", "no tray host");
  create("main");
  ::testing::internal::CaptureStderr();
  set_up_shell();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(policy(), ActivationPolicy::Regular);
  // `request_close` returning true means the close was prevented, and the policy handled the
  // window instead.
  EXPECT_TRUE(desktop.shell->request_close("main"));
  // With no icon, the close minimises the window rather than hiding it, so it stays reachable from
  // the window list.
  EXPECT_TRUE(minimised("main"));
  EXPECT_FALSE(marked("main"));
  EXPECT_EQ(policy(), ActivationPolicy::Regular) << "no icon: the Dock icon remains";
}

// Without a tray host nothing else leads back to a closed window: it is minimised, so the window list,
// the task switcher and a launcher do. The windows follow the host as it comes and goes.
TEST_F(WindowPolicyTest, ClosedWindowsAreMinimisedWhileNoHostShowsTheIconAndFollowTheHost) {
  desktop.shell->set_tray_connected_at_creation(false);
  create("main");
  create("settings");
  create("status-hud");
  set_up_shell();
  // Cleared after setup so that `called` below sees only what the close of `main` did.
  desktop.shell->clear_calls();
  EXPECT_TRUE(desktop.shell->request_close("main"));
  EXPECT_TRUE(desktop.shell->called("minimize main"));
  EXPECT_FALSE(desktop.shell->called("hide main"));
  EXPECT_TRUE(minimised("main"));
  EXPECT_FALSE(marked("main"));
  EXPECT_EQ(policy(), ActivationPolicy::Regular);
  EXPECT_TRUE(desktop.shell->request_close("settings"));
  EXPECT_TRUE(minimised("settings"));
  EXPECT_TRUE(desktop.shell->request_close("status-hud"));
  // The HUD is hidden, not minimised, even without a host, since the next line shows it never
  // reads minimised.
  EXPECT_FALSE(visible("status-hud")) << "the HUD never enters the window list";
  EXPECT_FALSE(desktop.shell->window_state("status-hud")->minimized);

  // A host appears: the window the user brought back meanwhile stays; the other is hidden, as a close
  // with a host hides it, and the pages learn of the host.
  desktop.shell->set_window_minimized("settings", false);
  // Settings was un-minimised by hand, so when the host appears it is treated as in use and left
  // shown, while `main` is hidden and marked.
  desktop.shell->clear_calls();
  desktop.shell->set_tray_connected(true);
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(marked("main"));
  EXPECT_TRUE(visible("settings"));
  EXPECT_FALSE(marked("settings"));
  EXPECT_FALSE(desktop.shell->called("hide settings"));
  // The last posted event tells the pages the host now shows the icon.
  EXPECT_EQ(desktop.shell->events().back(), (platform::FakeShell::Event{"tray://state", R"({"shown":true})"}));
  EXPECT_TRUE(desktop.shell->request_close("settings"));
  EXPECT_FALSE(visible("settings"));
  EXPECT_TRUE(marked("settings"));
  // Once every user-facing window is hidden and a host shows the icon, the Dock icon goes
  // (Accessory).
  EXPECT_EQ(policy(), ActivationPolicy::Accessory);

  // It goes away: every window the shell hid is minimised into the window list.
  desktop.shell->set_tray_connected(false);
  // The host leaving turns each hidden, marked window back into a minimised, unmarked one, and the
  // policy returns to Regular.
  EXPECT_TRUE(minimised("main"));
  EXPECT_TRUE(minimised("settings"));
  EXPECT_FALSE(marked("main"));
  EXPECT_FALSE(marked("settings"));
  EXPECT_EQ(policy(), ActivationPolicy::Regular);
  EXPECT_EQ(desktop.shell->events().back(), (platform::FakeShell::Event{"tray://state", R"({"shown":false})"}));

  // Brought forward by a later start, the main window is the user's again: a host that comes then leaves
  // it shown.
  desktop.on_main([&] { app_shell::bring_forward_on_later_start(desktop.app); });
  // Bringing `main` forward clears its mark and its minimised flag, so the host appearing at 100
  // finds nothing of its own to hide there.
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(desktop.shell->window_state("main")->minimized);
  desktop.shell->set_tray_connected(true);
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(marked("main"));
  EXPECT_FALSE(visible("settings")) << "minimised when the host went, so hidden again";
}

// Without a window manager to minimise into, a close still takes the window off the screen; the host
// going away later finds it hidden, so it tries again.
TEST_F(WindowPolicyTest, AFailedMinimiseIsPrintedAndTheCloseHidesTheWindow) {
  desktop.shell->set_tray_connected_at_creation(false);
  create("main");
  set_up_shell();
  // The minimise fails, so the close falls back to hiding and marking, and prints the exact line
  // checked below.
  desktop.shell->fail_calls("minimize main", "no window manager lists the windows");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(desktop.shell->request_close("main"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "app shell: main window minimize failed: no window manager lists the windows\n");
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(marked("main"));
  // With failures cleared, the host coming leaves the hidden window hidden, and the host going
  // retries the minimise, which now succeeds.
  desktop.shell->clear_failures();
  desktop.shell->set_tray_connected(true);
  EXPECT_FALSE(visible("main"));
  desktop.shell->set_tray_connected(false);
  EXPECT_TRUE(minimised("main"));
}

TEST_F(WindowPolicyTest, ClosingSettingsWithMainHiddenLeavesTheMenuBarOnly) {
  // `main` starts hidden, so `settings` alone keeps the policy Regular.
  create("main", false);
  create("settings");
  set_up_shell();
  EXPECT_EQ(policy(), ActivationPolicy::Regular) << "the settings window is in use";
  EXPECT_TRUE(desktop.shell->request_close("settings")) << "the close is prevented";
  EXPECT_FALSE(visible("settings"));
  EXPECT_TRUE(marked("settings"));
  // After the hide, no user-facing window counts as active, which is what drops the policy to
  // Accessory.
  EXPECT_FALSE(app_shell::active_user_facing_window_exists(desktop.app));
  EXPECT_EQ(policy(), ActivationPolicy::Accessory);
}

TEST_F(WindowPolicyTest, ClosingAMinimizedMainWindowUnminimizesHidesAndMarksIt) {
  create("main");
  set_up_shell();
  desktop.shell->set_window_minimized("main", true);
  // A minimised window counts as active even when it reads invisible.
  desktop.shell->set_window_visible("main", false);  // an iconified window may read either way
  EXPECT_TRUE(app_shell::active_user_facing_window_exists(desktop.app)) << "minimized counts as active";
  desktop.shell->clear_calls();
  EXPECT_TRUE(desktop.shell->request_close("main"));
  // Copied once, so the two `find` iterators point into the same vector and `EXPECT_LT` compares
  // positions: the unminimize must come before the hide.
  const auto calls = desktop.shell->calls();
  const auto unminimize = std::find(calls.begin(), calls.end(), "unminimize main");
  const auto hide = std::find(calls.begin(), calls.end(), "hide main");
  ASSERT_NE(unminimize, calls.end());
  ASSERT_NE(hide, calls.end());
  EXPECT_LT(unminimize, hide);
  EXPECT_TRUE(marked("main"));
  EXPECT_EQ(policy(), ActivationPolicy::Accessory);
}

TEST_F(WindowPolicyTest, TheHudIsHiddenWithoutMarkOrPolicyChange) {
  create("main");
  create("status-hud");
  set_up_shell();
  desktop.shell->clear_calls();
  EXPECT_TRUE(desktop.shell->request_close("status-hud"));
  // Exactly one call is made: no mark and no `set_activation_policy` for the HUD.
  EXPECT_EQ(desktop.shell->calls(), std::vector<std::string>{"hide status-hud"});
  EXPECT_FALSE(marked("status-hud"));
  // An explicit mark request for the HUD is ignored too.
  app_shell::mark_user_facing_window_hidden(desktop.app, "status-hud", true);
  EXPECT_FALSE(marked("status-hud")) << "only user-facing windows take a mark";
}

TEST_F(WindowPolicyTest, AFailedHideIsPrintedLeftUnmarkedAndStillReconciled) {
  create("settings");
  set_up_shell();
  // Both steps of the close fail. Each failure is printed, unminimize first, the window is left
  // unmarked, and the policy is still reconciled, to Regular, because `settings` is still shown.
  desktop.shell->fail_calls("hide settings", "window is gone");
  desktop.shell->fail_calls("unminimize settings", "not now");
  desktop.shell->clear_calls();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(desktop.shell->request_close("settings"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "app shell: settings window unminimize before hide failed: not now\n"
            "app shell: settings window hide failed: window is gone\n");
  EXPECT_FALSE(marked("settings"));
  EXPECT_TRUE(desktop.shell->called("set_activation_policy regular"));
}

// One row of state before a bring-forward; `target` names the window expected to come forward.
struct ForwardCase {
  bool main_marked, main_minimized, settings_marked;
  std::string target;  // empty: nothing happens
};

// For each case, marks and shows the windows so, runs `bring`, and checks what came forward.
void expect_brought_forward(FakeDesktop& desktop, const std::vector<ForwardCase>& cases,
                            const std::function<void()>& bring) {
  for (const ForwardCase& c : cases) {
    const std::string why = "main marked " + std::to_string(c.main_marked) + " minimized " +
                            std::to_string(c.main_minimized) + " settings marked " + std::to_string(c.settings_marked);
    // `main` is shown only when neither minimised nor marked; `settings` is shown unless marked.
    desktop.shell->set_window_visible("main", !c.main_minimized && !c.main_marked);
    desktop.shell->set_window_minimized("main", c.main_minimized);
    desktop.shell->set_window_visible("settings", !c.settings_marked);
    app_shell::mark_user_facing_window_hidden(desktop.app, "main", c.main_marked);
    app_shell::mark_user_facing_window_hidden(desktop.app, "settings", c.settings_marked);
    desktop.shell->clear_calls();
    bring();
    std::vector<std::string> changes;
    for (const auto& line : desktop.shell->calls()) {
      // Queries such as `is_visible` are dropped, so only calls that change state are compared.
      if (!line.starts_with("is_")) changes.push_back(line);
    }
    if (c.target.empty()) {
      EXPECT_TRUE(changes.empty()) << why << ": " << (changes.empty() ? "" : changes.front());
      continue;
    }
    // The expected prefix is: the policy raised first, then an unminimize of `main` when it was
    // minimised, then show and focus of the target. The last call must be the reconcile leaving
    // Regular.
    std::vector<std::string> expected{"set_activation_policy regular"};
    if (c.main_minimized) expected.push_back("unminimize main");
    expected.push_back("show " + c.target);
    expected.push_back("focus " + c.target);
    ASSERT_GE(changes.size(), expected.size()) << why;
    EXPECT_EQ(std::vector<std::string>(changes.begin(), changes.begin() + expected.size()), expected) << why;
    EXPECT_FALSE(app_shell::user_facing_window_is_marked_hidden(desktop.app, c.target)) << why;
    EXPECT_EQ(changes.back(), "set_activation_policy regular") << why << ": reconciled with an active window";
  }
}

// Reopen brings forward the first window that is not marked. With `main` marked that is
// `settings`, and with both marked nothing happens.
TEST_F(WindowPolicyTest, ReopenBringsTheFirstActiveWindowForward) {
  create("main");
  create("settings");
  set_up_shell();
  expect_brought_forward(desktop,
                         {{true, false, false, "settings"},
                          {true, false, true, ""},
                          {false, true, false, "main"},
                          {false, false, false, "main"}},
                         [&] { desktop.shell->reopen(); });
}

// On this desktop a later start without a link is how the user asks for the application: with both
// windows closed it shows the main window, where the reopen above shows nothing.
TEST_F(WindowPolicyTest, ALaterStartBringsTheWindowInUseOrTheMainWindowForward) {
  // Unlike reopen, the second row (both marked) brings `main` forward instead of nothing.
  create("main");
  create("settings");
  set_up_shell();
  expect_brought_forward(desktop,
                         {{true, false, false, "settings"},
                          {true, false, true, "main"},
                          {false, true, false, "main"},
                          {false, false, false, "main"}},
                         [&] { desktop.on_main([&] { app_shell::bring_forward_on_later_start(desktop.app); }); });
}

// A window closed into the window list is closed all the same: a later start brings the one in use.
TEST_F(WindowPolicyTest, WithoutATrayHostALaterStartPassesOverTheWindowsClosedIntoTheList) {
  desktop.shell->set_tray_connected_at_creation(false);
  create("main");
  create("settings");
  set_up_shell();
  // Without a host this close minimises `main` without a mark, yet a later start still passes over
  // it and focuses `settings`.
  EXPECT_TRUE(desktop.shell->request_close("main"));
  desktop.shell->clear_calls();
  desktop.on_main([&] { app_shell::bring_forward_on_later_start(desktop.app); });
  EXPECT_TRUE(desktop.shell->called("focus settings"));
  EXPECT_FALSE(desktop.shell->called("unminimize main"));
  EXPECT_TRUE(minimised("main"));

  EXPECT_TRUE(desktop.shell->request_close("settings"));
  desktop.shell->clear_calls();
  desktop.on_main([&] { app_shell::bring_forward_on_later_start(desktop.app); });
  // Once `settings` is closed too, the later start falls back to `main` and unminimizes it.
  EXPECT_TRUE(desktop.shell->called("unminimize main"));
  EXPECT_TRUE(desktop.shell->called("focus main"));
  EXPECT_TRUE(minimised("settings"));
}

TEST_F(WindowPolicyTest, AfterQuitCloseRequestsGoThrough) {
  create("main");
  create("settings");
  set_up_shell();
  // Each flag starts at the opposite of its expected value, so a lambda that never ran fails both
  // checks.
  bool prevented_before = false, prevented_after = true;
  desktop.on_main([&] {
    platform::RunEvent before;
    before.kind = platform::RunEventKind::CloseRequested;
    before.label = "main";
    // Before quit, the close is prevented; `tray-quit` sets the quitting flag, and after it the
    // close of `settings` goes through with no hide.
    app_shell::handle_run_event(desktop.app, before);
    prevented_before = before.close_prevented();
    // Quit sets the flag before the exit starts, so the closes that come with the exit go through.
    app_shell::handle_menu_event(desktop.app, "tray-quit");
    platform::RunEvent after;
    after.kind = platform::RunEventKind::CloseRequested;
    after.label = "settings";
    app_shell::handle_run_event(desktop.app, after);
    prevented_after = after.close_prevented();
  });
  EXPECT_TRUE(prevented_before);
  EXPECT_FALSE(prevented_after);
  EXPECT_TRUE(visible("settings")) << "nothing is hidden in place of the close";
}

TEST_F(WindowPolicyTest, SetupStepsAreCheckedBeforePosting) {
  create("main", false);
  set_up_shell();
  // Each of these values is rejected at once with its number in the error, and nothing is posted;
  // 3 and 8 are accepted elsewhere in this file.
  for (std::uint8_t step : {0, 6, 10, 255}) {
    auto opened = app_shell::open_setup_step(desktop.app, step);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "unknown setup step: " + std::to_string(step));
  }
  desktop.shell->drain();
  EXPECT_TRUE(desktop.shell->events().empty());

  desktop.shell->clear_calls();
  // The command's value is null; its work is posted, so the event and the window calls appear only
  // after `drain`.
  auto command = app_shell::open_model_setup(desktop.app);
  ASSERT_TRUE(command);
  EXPECT_TRUE(command->is_null());
  desktop.shell->drain();
  using Event = platform::FakeShell::Event;
  EXPECT_EQ(desktop.shell->events(), (std::vector<Event>{{"setup://open-step", "3"}}));
  for (const char* line : {"show main", "unminimize main", "focus main"}) EXPECT_TRUE(desktop.shell->called(line));
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(policy(), ActivationPolicy::Regular);
}

TEST_F(WindowPolicyTest, SetupStepWithoutMainWindowIsPrintedAndKeepsTheDock) {
  // No window is created, so the policy starts at Accessory. Both the event failure and the
  // missing main window are printed, yet the policy is still raised to Regular.
  set_up_shell();
  EXPECT_EQ(policy(), ActivationPolicy::Accessory);
  desktop.shell->fail_calls("emit", "no views");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(app_shell::open_setup_step(desktop.app, 8));
  desktop.shell->drain();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "app shell: setup recovery event failed: no views\n"
            "app shell: main window unavailable for setup recovery\n");
  EXPECT_EQ(policy(), ActivationPolicy::Regular);
}

TEST_F(WindowPolicyTest, SetupStepFailsWhenTheMainThreadIsGone) {
  set_up_shell();
  // Once the main loop has ended, scheduling fails and the error is returned to the caller rather
  // than printed.
  desktop.shell->exit(0);
  ASSERT_TRUE(eventually([this] { return desktop.shell->loop_ended(); }));
  auto opened = app_shell::open_setup_step(desktop.app, 3);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "schedule setup recovery: the main loop has ended");
}

TEST_F(WindowPolicyTest, ShortcutHidesTheSettingsWindowEvenWhenHidden) {
  create("settings");
  set_up_shell();
  // The second press finds `settings` already hidden but still calls hide and sets Accessory
  // again.
  for (int press = 0; press < 2; ++press) {
    press_shortcut();
    EXPECT_TRUE(desktop.shell->called("hide settings")) << "press " << press;
    EXPECT_TRUE(marked("settings"));
    EXPECT_TRUE(desktop.shell->called("set_activation_policy accessory")) << "press " << press;
  }
  // The first failing call is drained and prints the hide's error. The second comes after the loop
  // ended, cannot be scheduled, and prints the loop's error instead.
  desktop.shell->fail_calls("hide settings", "gone");
  ::testing::internal::CaptureStderr();
  app_shell::hide_settings_before_shortcut_dictation(desktop.app);
  desktop.shell->drain();
  desktop.shell->exit(0);
  ASSERT_TRUE(eventually([this] { return desktop.shell->loop_ended(); }));
  app_shell::hide_settings_before_shortcut_dictation(desktop.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "app shell: settings hide before shortcut dictation failed: gone\n"
            "app shell: settings hide before shortcut dictation failed: the main loop has ended\n");
}

TEST_F(WindowPolicyTest, WithoutATrayHostTheShortcutMinimisesAShownSettingsWindow) {
  desktop.shell->set_tray_connected_at_creation(false);
  create("settings");
  set_up_shell();
  for (int press = 0; press < 2; ++press) {
    press_shortcut();
    EXPECT_TRUE(minimised("settings")) << "press " << press;
    EXPECT_FALSE(desktop.shell->called("hide settings")) << "press " << press;
    // Only the first press minimises; the second finds the window already minimised and makes no
    // call.
    EXPECT_EQ(desktop.shell->called("minimize settings"), press == 0) << "press " << press;
  }
  EXPECT_FALSE(marked("settings"));
  EXPECT_EQ(policy(), ActivationPolicy::Regular);
}

TEST_F(WindowPolicyTest, ATrayHostComingAndGoingReconcilesThePolicy) {
  desktop.shell->set_tray_connected_at_creation(false);
  set_up_shell();
  // An icon that no host shows is no way back, so the Dock icon stays.
  EXPECT_EQ(policy(), ActivationPolicy::Regular) << "an icon no host shows is no way back";
  desktop.shell->set_tray_connected(true);
  EXPECT_EQ(policy(), ActivationPolicy::Accessory);
  desktop.shell->set_tray_connected(false);
  EXPECT_EQ(policy(), ActivationPolicy::Regular);
}

TEST_F(WindowPolicyTest, ReconcileForcesTheVisualAndReportsAFailedVisibility) {
  set_up_shell();
  desktop.shell->clear_calls();
  app_shell::reconcile_runtime(desktop.app);
  // The icon is redrawn on every reconcile, even when unchanged.
  EXPECT_TRUE(desktop.shell->called("tray set_icon 80x72 template")) << "drawn again though it is cached";
  desktop.shell->fail_calls("tray set_visible", "host refused");
  ::testing::internal::CaptureStderr();
  app_shell::reconcile_runtime(desktop.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "app shell: failed to reconcile tray visibility: host refused\n");
  // After the failed tray visibility, the policy reads Regular, as it does with no icon.
  EXPECT_EQ(policy(), ActivationPolicy::Regular);
  desktop.shell->fail_calls("set_activation_policy", "denied");
  ::testing::internal::CaptureStderr();
  // Only the call for `main` tries to raise the policy and prints its failure; the HUD call prints
  // nothing.
  app_shell::prepare_user_facing_window_show(desktop.app, "main");
  app_shell::prepare_user_facing_window_show(desktop.app, "status-hud");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "activation policy pre-promotion failed: denied\n");
}

TEST_F(WindowPolicyTest, ABrokenMarksLockIsPrintedAndReadsUnmarked) {
  create("main");
  set_up_shell();
  app_shell::mark_user_facing_window_hidden(desktop.app, "main", true);
  // After poisoning, reads of the marks give unmarked, and a write prints the poisoned-lock line.
  shell_state()->hidden_windows.poison_for_test();
  EXPECT_FALSE(marked("main"));
  ::testing::internal::CaptureStderr();
  app_shell::mark_user_facing_window_hidden(desktop.app, "main", false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app shell: hidden window state lock poisoned\n");
}

}  // namespace
}  // namespace kestro::testing

// What the pages learn of the tray host, and where a failed start that no page asked for is told,
// against the recording fake shell.

#include <gtest/gtest.h>

#include "app_shell/reach.hpp"
#include "tray_fixture.hpp"

namespace kestro::testing {
namespace {

class ReachTest : public ShellRulesTest {
 protected:
  // Creates the main window hidden, on the main thread, so the last case can show that the failure
  // notice made it visible.
  void create_main() {
    desktop.on_main([&] { ASSERT_TRUE(desktop.shell->create_window({.label = "main", .visible = false})); });
  }
  // Tells the failure and waits until its notice has done all it does.
  void tell(const std::string& message) {
    // Waiting for the runtime to go idle and then draining the shell lets the work the notice
    // queued on the main thread reach the call log before changes() reads it.
    app_shell::tell_background_start_failure(desktop.app, message);
    desktop.app.runtime().wait_until_idle();
    desktop.shell->drain();
  }
  // Keeps only notification and window-raising calls, so menu and icon redraws caused by the same
  // tell do not disturb the comparisons.
  std::vector<std::string> changes() {
    std::vector<std::string> lines;
    for (const auto& line : desktop.shell->calls()) {
      if (line.starts_with("notify") || line.starts_with("show") || line.starts_with("unminimize") ||
          line.starts_with("focus")) {
        lines.push_back(line);
      }
    }
    return lines;
  }
};

TEST_F(ReachTest, TheTrayStateSaysWhetherAHostShowsTheIcon) {
  desktop.shell->set_tray_connected_at_creation(false);
  set_up_shell();
  EXPECT_EQ(app_shell::tray_state_record(desktop.app), (Json{{"shown", false}}));
  // The record is read again on each call: the host connecting after set-up turns shown to true.
  desktop.shell->set_tray_connected(true);
  EXPECT_EQ(app_shell::tray_state_record(desktop.app), (Json{{"shown", true}}));
}

TEST_F(ReachTest, WithoutAnIconNoHostShowsIt) {
  desktop.shell->fail_calls("create_tray", "no session bus");
  ::testing::internal::CaptureStderr();
  set_up_shell();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(app_shell::tray_state_record(desktop.app), (Json{{"shown", false}}));
}

TEST_F(ReachTest, AFailedStartIsNotifiedOnlyWithoutAHostAndShowsTheMainWindowWhenNoServerAnswers) {
  create_main();
  set_up_shell();
  desktop.shell->clear_calls();
  tell("no model");
  // With the host connected, nothing is notified and no window is raised.
  EXPECT_EQ(changes(), std::vector<std::string>{}) << "the menu's status line tells it";

  // Once the host is gone the failure is notified, with title, message and app name joined by " |
  // " in the fake's log.
  desktop.shell->set_tray_connected(false);
  desktop.shell->clear_calls();
  tell("no model");
  EXPECT_EQ(changes(), std::vector<std::string>{"notify Dictation couldn\u2019t start | no model | kestro"});

  // When the notification itself fails, the error goes to stderr and the main window is shown,
  // unminimized and focused, in that order, after the notify attempt.
  desktop.shell->fail_calls("notify", "The name is not activatable");
  desktop.shell->clear_calls();
  ::testing::internal::CaptureStderr();
  tell("no model");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "app shell: failed start not notified: The name is not activatable\n");
  EXPECT_EQ(changes(), (std::vector<std::string>{"notify Dictation couldn\u2019t start | no model | kestro",
                                                  "show main", "unminimize main", "focus main"}));
  EXPECT_TRUE(desktop.shell->window_state("main")->visible);
}

}  // namespace
}  // namespace kestro::testing

/*
 * Tests for run_change_on_main_thread on a headless app, where the change function runs on the
 * app's main thread with its handle and its Result is carried back to the waiting caller, who
 * gives up after the given wait. The change's own success or error comes back unchanged. A wait
 * that runs out withdraws a change that has not begun, but a begun change is waited for to the
 * end. A change that throws and a stopped main thread are reported with errors that include the
 * name passed in. One more test checks exactly which command names routes_through_gui_owner
 * accepts.
 */
#include "settings_sync/main_thread_change.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/headless_app.hpp"
#include "settings_sync/handler.hpp"

namespace kestro::settings_sync {
namespace {

using namespace std::chrono_literals;

app::HeadlessApp::Options options() { return {{"/nonexistent/config", "/nonexistent/data"}}; }

// The answer is whatever the change returns: the wanted settings come back intact, and a refusal's
// text comes back with no name prefix added.
TEST(MainThreadChange, AnswersWhatTheMainThreadReturns) {
  app::HeadlessApp app(options());
  settings::Settings wanted;
  wanted.dictation.language = "fr";
  auto answer = run_change_on_main_thread(
      app, "settings", [&](app::AppHandle& handle) -> Result<settings::Settings> {
        EXPECT_TRUE(handle.is_main_thread());
        return wanted;
      },
      kMainThreadWait);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dictation.language, "fr");
  auto refused = run_change_on_main_thread(
      app, "settings", [](app::AppHandle&) -> Result<settings::Settings> { return fail("transaction says no"); },
      kMainThreadWait);
  EXPECT_EQ(refused.error(), "transaction says no");
}

// An answer of failure means that nothing changed: a change that the busy main thread has not begun
// when the wait gives up is withdrawn and never made; one that has begun is waited for and answers
// what it did, however long it takes.
TEST(MainThreadChange, AChangeIsWithdrawnUnbegunOrWaitedForOnceBegun) {
  app::HeadlessApp app(options());
  std::atomic<bool> release{false};
  // This work item keeps the main thread busy until release is set, so the change queued behind it
  // cannot begin within its 50ms wait.
  ASSERT_TRUE(app.run_on_main_thread([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  std::atomic<bool> applied{false};
  auto withdrawn = run_change_on_main_thread(
      app, "settings", [&](app::AppHandle&) -> Result<settings::Settings> {
        applied = true;
        return settings::Settings{};
      },
      50ms);
  // The error names "settings", the second argument, and the timeout comes from the channel wait.
  EXPECT_EQ(withdrawn.error(), "wait for settings update: timed out waiting on channel");
  release = true;
  // Draining runs the queued work after the release; applied still being false shows the withdrawn
  // change was dropped, not just delayed.
  app.drain_main_thread();
  EXPECT_FALSE(applied) << "a change answered as failed was made afterwards";

  // Begun within the wait (a loaded machine may need the longer ones), and done only well after it.
  settings::Settings wanted;
  wanted.dictation.language = "fr";
  bool seen_begun = false;
  // Each change sleeps three times its wait, so it always ends after the wait has run out. For
  // example, with 500ms it returns "fr" after 1500ms and that is still the answer. A change not
  // yet begun is withdrawn, and the next, longer wait is tried.
  for (const auto wait : {50ms, 500ms, 5000ms}) {
    std::atomic<bool> begun{false};
    auto slow = run_change_on_main_thread(
        app, "settings", [&](app::AppHandle&) -> Result<settings::Settings> {
          begun = true;
          std::this_thread::sleep_for(wait * 3);
          return wanted;
        },
        wait);
    if (!begun) {
      EXPECT_EQ(slow.error(), "wait for settings update: timed out waiting on channel");
      continue;
    }
    seen_begun = true;
    ASSERT_TRUE(slow) << slow.error();
    EXPECT_EQ(slow->dictation.language, "fr");
    break;
  }
  // At least one of the three waits must see its change begin, or nothing about begun changes was
  // checked.
  EXPECT_TRUE(seen_begun);
}

TEST(MainThreadChange, AWorkItemThatEndsWithoutAnswerOrCannotBePostedIsReported) {
  app::HeadlessApp app(options());
  // The change throws before sending anything, so the caller finds the channel empty with its
  // sending half closed rather than timing out.
  auto broken = run_change_on_main_thread(
      app, "shortcut", [](app::AppHandle&) -> Result<settings::Settings> { throw std::runtime_error("boom"); },
      kMainThreadWait);
  EXPECT_EQ(broken.error(), "wait for shortcut update: channel is empty and sending half is closed");
  // With the main loop stopped, the change cannot even be posted, and the error says "schedule"
  // instead of "wait for".
  app.stop_main_loop();
  auto unposted = run_change_on_main_thread(
      app, "shortcut", [](app::AppHandle&) -> Result<settings::Settings> { return settings::Settings{}; },
      kMainThreadWait);
  EXPECT_EQ(unposted.error(), "schedule shortcut update: the main thread has stopped");
}

// Exactly these fifteen names route through the GUI owner. The match is exact, so near misses such
// as a capital letter, a trailing space or the empty name do not route.
TEST(RoutedCommands, AreExactlyTheFifteenSharedStateCommands) {
  for (const char* name : {"get_settings", "update_settings", "set_shortcut", "clear_shortcut", "engine_status",
                           "model_status", "remove_model", "smart_turn_model_status", "microphone_status",
                           "request_microphone", "accessibility_status", "request_accessibility",
                           "list_input_devices", "check_for_updates", "install_update"}) {
    EXPECT_TRUE(routes_through_gui_owner(name)) << name;
  }
  for (const char* name : {"app_version", "download_model", "headless_dictate", "show_models_folder",
                           "remove_smart_turn_model", "Get_settings", "get_settings ", ""}) {
    EXPECT_FALSE(routes_through_gui_owner(name)) << name;
  }
}

}  // namespace
}  // namespace kestro::settings_sync

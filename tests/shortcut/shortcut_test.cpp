/*
 * Tests the global shortcut against a fake hotkey layer inside a headless app. Setup reads the
 * stored shortcut setting, registers it or falls back to Alt+Space, and stores an ActiveShortcut
 * in the app. Set, clear, suspend and restore then change its lock-guarded fields and answer with
 * a status. The layer's recorded calls and registrations show the order of registering and
 * unregistering, and the press actions show when a press hides the settings window. Further tests
 * check that layer calls run on the main thread and that work the main loop drops is still
 * answered with an error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "app/headless_app.hpp"
#include "engine/state.hpp"
#include "support/recording_ports.hpp"
#include "platform/fake_hotkey.hpp"
#include "settings/state.hpp"
#include "shortcut/shortcut.hpp"

namespace kestro::shortcut {
namespace {

using platform::FakeHotkeyLayer;
using Strings = std::vector<std::string>;

// Stands in for the desktop: the phase is read on each press, and hides and toggles are counted,
// all as atomics.
struct PressLog {
  std::atomic<std::uint8_t> phase{0};
  std::atomic<int> hides{0};
  std::atomic<int> toggles{0};
  // Builds the actions in the order phase reader, hide, toggle.
  PressActions actions() {
    return {[this] { return phase.load(); }, [this] { ++hides; }, [this] { ++toggles; }};
  }
};

struct Fixture {
  // A headless app with no configuration; setup and the changes print their diagnostics into the
  // stream below.
  app::HeadlessApp app{{}};
  std::shared_ptr<FakeHotkeyLayer> layer = std::make_shared<FakeHotkeyLayer>();
  PressLog presses;
  std::ostringstream diagnostics;

  void store(bool enabled, std::optional<std::string> accelerator) {
    settings::Settings record;
    record.dictation.shortcut.enabled = enabled;
    // A nullopt accelerator stands for no stored shortcut.
    record.dictation.shortcut.accelerator = std::move(accelerator);
    app.manage(std::make_shared<settings::SettingsState>("/nonexistent/settings.json", record));
  }
  ActiveShortcut& run_setup() {
    setup(app, layer, presses.actions(), diagnostics);
    // Assumes setup has stored an ActiveShortcut and dereferences it unchecked.
    return *app.try_state<ActiveShortcut>();
  }
  // A copy taken under the lock, so a check never keeps holding it.
  ShortcutFields fields(ActiveShortcut& shortcut) { return **shortcut.fields().lock(); }
};

TEST(ShortcutSetup, RegistersTheStoredShortcutOrFallsBack) {
  struct Case {
    const char* name;
    bool enabled;
    std::optional<std::string> stored;
    Strings refused;
    std::optional<std::string> current;
    Strings registered;
    std::string lines;
  };
  // current is the stored text as written, registered the layer's canonical names. The default is
  // not retried when the failing text is exactly Alt+Space or none was stored, but alt+space
  // differs in text, so the fallback is tried and fails with a second line.
  const Case cases[] = {
      {"default when none stored", true, std::nullopt, {}, "Alt+Space", {"Alt+Space"}, ""},
      {"stored shortcut", true, "Control+Command+D", {}, "Control+Command+D", {"Control+Super+D"}, ""},
      {"disabled", false, "Control+Command+D", {}, std::nullopt, {}, ""},
      {"unparsable falls back", true, "Alt+Nope", {}, "Alt+Space", {"Alt+Space"},
       "shortcut: failed to register 'Alt+Nope': invalid shortcut 'Alt+Nope': unknown key name \"Nope\"\n"},
      {"refused falls back", true, "Control+Command+D", {"Control+Super+D"}, "Alt+Space", {"Alt+Space"},
       "shortcut: failed to register 'Control+Command+D': taken\n"},
      {"refused default: one line, no retry", true, "Alt+Space", {"Alt+Space"}, std::nullopt, {},
       "shortcut: failed to register 'Alt+Space': taken\n"},
      {"default from null refused: one line", true, std::nullopt, {"Alt+Space"}, std::nullopt, {},
       "shortcut: failed to register 'Alt+Space': taken\n"},
      {"case differs: fallback attempted", true, "alt+space", {"Alt+Space"}, std::nullopt, {},
       "shortcut: failed to register 'alt+space': taken\nshortcut: default 'Alt+Space' also failed to register\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.store(c.enabled, c.stored);
    // Refusals are set before setup so that its first registration meets them.
    for (const auto& refused : c.refused) f.layer->refuse(refused, "taken");
    auto& shortcut = f.run_setup();
    EXPECT_EQ(f.fields(shortcut).current, c.current);
    EXPECT_EQ(shortcut.in_force(), c.current);
    EXPECT_FALSE(f.fields(shortcut).suspended);
    EXPECT_EQ(f.layer->registered(), c.registered);
    EXPECT_EQ(f.diagnostics.str(), c.lines);
    // The settings are never changed by the start-up.
    EXPECT_EQ(f.app.try_state<settings::SettingsState>()->snapshot().dictation.shortcut.accelerator, c.stored);
  }
}

// One scripted sequence of operations on a shortcut that starts as "Alt+Space".
struct Step {
  // "set X", "clear", "suspend", "restore", "refuse X", "allow X"; "set X unsaved" and "clear unsaved" are
  // changes whose save, run as their commit, fails with kUnsaved.
  const char* op;
  std::string answer;  // "" for success
  Strings calls;       // hotkey layer calls made by the step
  // current is the text last set, as written; registered lists the canonical names the layer holds
  // after the step.
  std::optional<std::string> current;
  bool suspended;
  Strings registered;
};

// The error every unsaved commit returns, and so the answer those steps expect.
const std::string kUnsaved = "write settings: No space left on device";

void run_steps(const std::vector<Step>& steps) {
  Fixture f;
  // Every sequence starts with no stored shortcut, so the default Alt+Space is registered first.
  f.store(true, std::nullopt);
  auto& shortcut = f.run_setup();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.op);
    // Only this step's layer calls are compared.
    f.layer->clear_calls();
    std::string op = step.op;
    Commit commit;
    if (op.ends_with(" unsaved")) {
      op.resize(op.size() - std::string_view(" unsaved").size());
      // Steps without the suffix pass a default-constructed Commit.
      commit = [] { return Status(fail(kUnsaved)); };
    }
    Status answer;
    // Refuse and allow steps only rescript the layer and leave the answer a default Status, which
    // reads as success below.
    if (op.starts_with("set ")) answer = set_shortcut(f.app, shortcut, op.substr(4), f.diagnostics, commit);
    else if (op == "clear") answer = clear_shortcut(f.app, shortcut, commit);
    else if (op == "suspend") answer = suspend_shortcut_recording(f.app, shortcut);
    else if (op == "restore") answer = restore_shortcut_recording(f.app, shortcut);
    else if (op.starts_with("refuse ")) f.layer->refuse(op.substr(7), "taken");
    else if (op.starts_with("allow ")) f.layer->stop_refusing(op.substr(6));
    EXPECT_EQ(answer ? std::string() : answer.error(), step.answer);
    EXPECT_EQ(f.layer->calls(), step.calls);
    EXPECT_EQ(f.fields(shortcut).current, step.current);
    EXPECT_EQ(shortcut.in_force(), step.current);
    EXPECT_EQ(f.fields(shortcut).suspended, step.suspended);
    EXPECT_EQ(f.layer->registered(), step.registered);
  }
}

TEST(ShortcutChanges, SetRegistersTheNewBeforeRemovingTheOld) {
  // Setting the text already in force makes no calls, an unparsable text fails before any call, a
  // refused one keeps the old shortcut registered, and clearing twice unregisters only once.
  run_steps({
      {"set Alt+Space", "", {}, "Alt+Space", false, {"Alt+Space"}},
      {"set Control+Command+D", "", {"register Control+Super+D", "unregister Alt+Space"}, "Control+Command+D",
       false, {"Control+Super+D"}},
      {"set Alt+Bogus", "invalid shortcut 'Alt+Bogus': unknown key name \"Bogus\"", {}, "Control+Command+D",
       false, {"Control+Super+D"}},
      {"refuse Shift+F1", "", {}, "Control+Command+D", false, {"Control+Super+D"}},
      {"set Shift+F1", "shortcut conflict: could not register 'Shift+F1': taken", {"register Shift+F1"},
       "Control+Command+D", false, {"Control+Super+D"}},
      {"clear", "", {"unregister Control+Super+D"}, std::nullopt, false, {}},
      {"clear", "", {}, std::nullopt, false, {}},
      {"set Alt+Space", "", {"register Alt+Space"}, "Alt+Space", false, {"Alt+Space"}},
  });
}

TEST(ShortcutChanges, SuspendAndRestoreAroundRecording) {
  // Suspending or restoring twice acts once. While suspended, set registers the new text without
  // unregistering anything, and a refused set re-registers the old one and ends the suspension.
  run_steps({
      {"suspend", "", {"unregister Alt+Space"}, "Alt+Space", true, {}},
      {"suspend", "", {}, "Alt+Space", true, {}},
      {"restore", "", {"register Alt+Space"}, "Alt+Space", false, {"Alt+Space"}},
      {"restore", "", {}, "Alt+Space", false, {"Alt+Space"}},
      // The same text while suspended registers it again and ends the suspension.
      {"suspend", "", {"unregister Alt+Space"}, "Alt+Space", true, {}},
      {"set Alt+Space", "", {"register Alt+Space"}, "Alt+Space", false, {"Alt+Space"}},
      // A new text while suspended: nothing to unregister.
      {"suspend", "", {"unregister Alt+Space"}, "Alt+Space", true, {}},
      {"set Control+D", "", {"register Control+D"}, "Control+D", false, {"Control+D"}},
      // A refused combination while suspended puts the old one back.
      {"suspend", "", {"unregister Control+D"}, "Control+D", true, {}},
      {"refuse Alt+Q", "", {}, "Control+D", true, {}},
      {"set Alt+Q", "shortcut conflict: could not register 'Alt+Q': taken", {"register Alt+Q", "register Control+D"},
       "Control+D", false, {"Control+D"}},
      // Clearing while suspended unregisters nothing.
      {"suspend", "", {"unregister Control+D"}, "Control+D", true, {}},
      {"clear", "", {}, std::nullopt, false, {}},
      {"suspend", "", {}, std::nullopt, true, {}},
      {"restore", "", {}, std::nullopt, false, {}},
  });
}

TEST(ShortcutChanges, AFailedRestoreKeepsTheSuspension) {
  // When the old combination is refused too, neither restore nor a failed set can end the
  // suspension; allowing it lets restore succeed.
  run_steps({
      {"suspend", "", {"unregister Alt+Space"}, "Alt+Space", true, {}},
      {"refuse Alt+Space", "", {}, "Alt+Space", true, {}},
      {"restore", "shortcut restore failed: could not register 'Alt+Space': taken", {"register Alt+Space"},
       "Alt+Space", true, {}},
      {"refuse Alt+Q", "", {}, "Alt+Space", true, {}},
      {"set Alt+Q", "shortcut conflict: could not register 'Alt+Q': taken", {"register Alt+Q", "register Alt+Space"},
       "Alt+Space", true, {}},
      {"allow Alt+Space", "", {}, "Alt+Space", true, {}},
      {"restore", "", {"register Alt+Space"}, "Alt+Space", false, {"Alt+Space"}},
  });
}

TEST(ShortcutChanges, AChangeWhoseSaveFailsLeavesTheShortcutAsItWas) {
  // The previous combination stays in force until the save has succeeded, so undoing a change is letting
  // go of the new one; a suspension for a recording stays a suspension.
  run_steps({
      {"set Control+D unsaved", kUnsaved, {"register Control+D", "unregister Control+D"}, "Alt+Space", false,
       {"Alt+Space"}},
      {"set Alt+Space unsaved", kUnsaved, {}, "Alt+Space", false, {"Alt+Space"}},
      {"clear unsaved", kUnsaved, {}, "Alt+Space", false, {"Alt+Space"}},
      {"suspend", "", {"unregister Alt+Space"}, "Alt+Space", true, {}},
      {"set Control+D unsaved", kUnsaved, {"register Control+D", "unregister Control+D"}, "Alt+Space", true, {}},
      {"set Alt+Space unsaved", kUnsaved, {"register Alt+Space", "unregister Alt+Space"}, "Alt+Space", true, {}},
      {"clear unsaved", kUnsaved, {}, "Alt+Space", true, {}},
      {"restore", "", {"register Alt+Space"}, "Alt+Space", false, {"Alt+Space"}},
      // A refused combination never reaches the save.
      {"refuse Shift+F1", "", {}, "Alt+Space", false, {"Alt+Space"}},
      {"set Shift+F1 unsaved", "shortcut conflict: could not register 'Shift+F1': taken", {"register Shift+F1"},
       "Alt+Space", false, {"Alt+Space"}},
  });
}

TEST(ShortcutChanges, AFailedRestoreInsideSetIsPrinted) {
  Fixture f;
  f.store(true, std::nullopt);
  auto& shortcut = f.run_setup();
  ASSERT_TRUE(suspend_shortcut_recording(f.app, shortcut));
  f.layer->refuse("Alt+Space", "taken");
  // While suspended, even a text that cannot be parsed leads to an attempt to put Alt+Space back,
  // and that failure is printed.
  EXPECT_FALSE(set_shortcut(f.app, shortcut, "Alt+", f.diagnostics));
  EXPECT_EQ(f.diagnostics.str(), "shortcut: shortcut restore failed: could not register 'Alt+Space': taken\n");
}

TEST(ShortcutChanges, APoisonedLockRefusesEveryOperation) {
  Fixture f;
  f.store(true, std::nullopt);
  auto& shortcut = f.run_setup();
  f.layer->clear_calls();
  // After poisoning, each of the four operations answers the same error and none of them reaches
  // the layer.
  shortcut.fields().poison_for_test();
  EXPECT_EQ(set_shortcut(f.app, shortcut, "Alt+Q", f.diagnostics).error(), "active shortcut poisoned");
  EXPECT_EQ(clear_shortcut(f.app, shortcut).error(), "active shortcut poisoned");
  EXPECT_EQ(suspend_shortcut_recording(f.app, shortcut).error(), "active shortcut poisoned");
  EXPECT_EQ(restore_shortcut_recording(f.app, shortcut).error(), "active shortcut poisoned");
  EXPECT_TRUE(f.layer->calls().empty());
}

// The menu's hint names the shortcut in force: the start-up and every change refresh the menu once the
// change is in place and its lock let go, so that the rendering can read it from any thread.
TEST(ShortcutChanges, TheStartAndEveryChangeRefreshTheMenuWithTheShortcutNowInForce) {
  Fixture f;
  f.store(true, std::nullopt);
  auto ports = testing::install_recording_ports(f.app);
  std::vector<std::optional<std::string>> rendered;
  // The hook runs on each recorded call; at a menu refresh it checks that the state is already
  // stored and its lock free, then notes the shortcut in force.
  ports->set_on_call([&](const std::string& line) {
    if (line != "refresh_menu") return;
    auto shortcut = f.app.try_state<ActiveShortcut>();
    ASSERT_TRUE(shortcut) << "registered before the refresh";
    EXPECT_TRUE(shortcut->fields().try_lock().has_value()) << "the lock is let go before the refresh";
    rendered.push_back(shortcut->in_force());
  });
  auto& shortcut = f.run_setup();
  f.layer->refuse("Shift+F1", "taken");
  EXPECT_TRUE(set_shortcut(f.app, shortcut, "Control+D", f.diagnostics));
  EXPECT_FALSE(set_shortcut(f.app, shortcut, "Shift+F1", f.diagnostics));
  EXPECT_TRUE(clear_shortcut(f.app, shortcut));
  // A refused set still refreshes, showing Control+D again, and the clear refreshes with none.
  EXPECT_EQ(rendered, (std::vector<std::optional<std::string>>{"Alt+Space", "Control+D", "Control+D", std::nullopt}));
}

TEST(ShortcutCommands, FindTheRegisteredState) {
  Fixture f;
  // Before setup, the commands find no ActiveShortcut in the app.
  EXPECT_EQ(set_shortcut_command(f.app, "Alt+Q").error(), "active shortcut not registered");
  f.store(true, std::nullopt);
  f.run_setup();
  EXPECT_TRUE(set_shortcut_command(f.app, "Alt+Q"));
  EXPECT_TRUE(suspend_shortcut_recording_command(f.app));
  EXPECT_TRUE(restore_shortcut_recording_command(f.app));
  // Suspend then restore leave the newly set Alt+Q registered.
  EXPECT_EQ(f.layer->registered(), Strings{"Alt+Q"});
  EXPECT_TRUE(clear_shortcut_command(f.app));
  EXPECT_TRUE(f.layer->registered().empty());
}

TEST(ShortcutPress, PressesToggleAndHideTheSettingsWindowOnlyWhenIdle) {
  Fixture f;
  f.store(true, std::nullopt);
  f.run_setup();
  // A release neither toggles nor hides.
  EXPECT_TRUE(f.layer->release("Alt+Space"));
  EXPECT_EQ(f.presses.toggles, 0);
  EXPECT_EQ(f.presses.hides, 0);
  // phase byte -> whether the settings window is hidden first
  const std::pair<std::uint8_t, bool> phases[] = {{0, true},  {1, false}, {2, false}, {3, false},
                                                  {4, false}, {5, false}, {6, true},  {255, true}};
  int toggles = 0;
  // Every press toggles; only phases 0, 6 and 255 hide the settings window first.
  for (const auto& [phase, hides] : phases) {
    f.presses.hides = 0;
    f.presses.phase = phase;
    ASSERT_TRUE(f.layer->press("Alt+Space"));
    EXPECT_EQ(f.presses.toggles, ++toggles) << int(phase);
    EXPECT_EQ(f.presses.hides, hides ? 1 : 0) << int(phase);
  }
}

TEST(ShortcutPress, TheDesktopActionsReadTheEnginePhaseAndUseTheShell) {
  app::HeadlessApp app({});
  auto ports = testing::install_recording_ports(app);
  int toggles = 0;
  // Toggling is the given callback, while hiding shows up as a recorded port call.
  const auto actions = press_actions_for(app, [&] { ++toggles; });
  // Without an engine the phase reads as idle.
  handle_hotkey_event(actions, platform::HotkeyEvent::Pressed);
  auto engine = std::make_shared<engine::EngineState>();
  app.manage(engine);
  engine::store_phase(*engine->phase(), engine::EnginePhase::Recording);
  handle_hotkey_event(actions, platform::HotkeyEvent::Pressed);
  engine::store_phase(*engine->phase(), engine::EnginePhase::Idle);
  handle_hotkey_event(actions, platform::HotkeyEvent::Pressed);
  handle_hotkey_event(actions, platform::HotkeyEvent::Released);
  // Three presses toggle. The two with no engine and with Idle stored hide, the Recording one does
  // not, and the release does nothing.
  EXPECT_EQ(ports->calls(), (Strings{"hide_settings_before_shortcut_dictation",
                                     "hide_settings_before_shortcut_dictation"}));
  EXPECT_EQ(toggles, 3);
}

// Records on which thread the hotkey layer is called.
class ThreadCheckingLayer final : public platform::HotkeyLayer {
 public:
  explicit ThreadCheckingLayer(app::AppHandle& app) : app_(app) {}
  Status register_hotkey(const platform::Hotkey&, platform::HotkeyCallback) override {
    on_main.push_back(app_.is_main_thread());
    return {};
  }
  Status unregister_hotkey(const platform::Hotkey&) override {
    on_main.push_back(app_.is_main_thread());
    return {};
  }
  // One entry per layer call, true when it ran on the main thread.
  std::vector<bool> on_main;

 private:
  app::AppHandle& app_;
};

TEST(ShortcutChanges, TheHotkeyLayerIsCalledOnTheMainThread) {
  Fixture f;
  f.store(true, std::nullopt);
  auto layer = std::make_shared<ThreadCheckingLayer>(f.app);
  // Empty press actions, since no press is made here.
  setup(f.app, layer, {}, f.diagnostics);
  auto& shortcut = *f.app.try_state<ActiveShortcut>();
  ASSERT_TRUE(set_shortcut(f.app, shortcut, "Alt+Q", f.diagnostics));
  // From the main thread itself the work runs inline instead of waiting on itself.
  std::promise<Status> from_main;
  // The promise carries the clear's answer out of the job.
  ASSERT_TRUE(f.app.run_on_main_thread([&] { from_main.set_value(clear_shortcut(f.app, shortcut)); }));
  EXPECT_TRUE(from_main.get_future().get());
  // Setup's Alt+Space, then Alt+Q registered with Alt+Space unregistered, then the clear's
  // unregister make the four expected calls.
  EXPECT_EQ(layer->on_main, (std::vector<bool>{true, true, true, true}));
}

// A main loop that ends with work still queued: accepted posts are dropped without running.
class DroppingApp final : public app::AppHandle {
 public:
  Status emit(std::string_view, std::string) override { return {}; }
  // Reports the post as accepted but destroys the job without running it.
  Status run_on_main_thread(std::function<void()> job) override {
    std::function<void()> dropped = std::move(job);
    return {};
  }
  // Never the main thread, so no request can run inline.
  bool is_main_thread() const override { return false; }
  Result<std::filesystem::path> app_config_dir() const override { return fail("none"); }
  Result<std::filesystem::path> app_data_dir() const override { return fail("none"); }
  void request_restart() override {}
  void request_exit(int) override {}
  app::TaskRuntime& runtime() override { return runtime_; }

 private:
  app::TaskRuntime runtime_{1, 1};
};

TEST(ShortcutChanges, ARequestTheMainLoopDropsIsAnsweredWithAnError) {
  struct Outcome {
    std::string setup_lines;
    Status changed;
  };
  auto app = std::make_shared<DroppingApp>();
  // On a thread of its own, so that a request left unanswered fails the test instead of hanging it.
  auto outcome = std::make_shared<std::promise<Outcome>>();
  auto answered = outcome->get_future();
  std::thread([outcome, app] {
    std::ostringstream lines;
    setup(*app, std::make_shared<FakeHotkeyLayer>(), {}, lines);
    Outcome result{lines.str(), {}};
    result.changed = set_shortcut(*app, *app->try_state<ActiveShortcut>(), "Alt+Q", lines);
    outcome->set_value(std::move(result));
  }).detach();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a request was never answered";
  const Outcome result = answered.get();
  // Setup cannot register the default and prints the reason; set then answers a conflict carrying
  // the same reason.
  EXPECT_EQ(result.setup_lines,
            "shortcut: failed to register 'Alt+Space': main thread ended before the hotkey request ran\n");
  ASSERT_FALSE(result.changed);
  EXPECT_EQ(result.changed.error(),
            "shortcut conflict: could not register 'Alt+Q': main thread ended before the hotkey request ran");
}

}  // namespace
}  // namespace kestro::shortcut

// The command table on the headless handle: every row's name and thread, the refusals before a body runs
// (unknown names, another letter case, missing state, missing or mistyped arguments), and where answers
// are sent.

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "app/headless_app.hpp"
#include "engine/state.hpp"
#include "lib/commands.hpp"
#include "settings/state.hpp"
#include "support/temp_dir.hpp"
#include "updater/config.hpp"
#include "updater/phase.hpp"

namespace kestro::lib {
namespace {

using namespace std::chrono_literals;

// The default value is a failure, so a default-made Answer never reads as a success.
struct Answer {
  Result<std::string> value = fail("unanswered");
  bool on_main_thread = false;
};

class RecordingChannel final : public platform::Responder::Channel {
 public:
  explicit RecordingChannel(app::AppHandle& app) : app_(app) {}
  // Whether the answer came on the main thread is recorded at sending time; a second send would
  // make set_value throw future_error.
  void send(Result<std::string> answer) override {
    promise_.set_value({std::move(answer), app_.is_main_thread()});
  }
  std::future<Answer> future() { return promise_.get_future(); }

 private:
  app::AppHandle& app_;
  std::promise<Answer> promise_;
};

class CommandTable : public ::testing::Test {
 protected:
  // dir is declared before app, so it exists when the folders "c" and "d" are given to the app;
  // events is declared after app, so the sink is added in the body, once every member is built.
  CommandTable() : app(std::make_shared<app::HeadlessApp>(app::HeadlessApp::Options{{dir / "c", dir / "d"}})) {
    app->add_event_sink(events);
  }

  struct Call {
    platform::CommandDisposition disposition;
    bool answered_in_dispatch;
    std::future<Answer> answer;
  };

  // Dispatches on the main thread, as the shell does.
  Call dispatch(std::string name, std::string args = "{}", std::string label = "main") {
    auto channel = std::make_shared<RecordingChannel>(*app);
    // The disposition is a placeholder that the dispatcher's result replaces.
    Call call{platform::CommandDisposition::Handled, false, channel->future()};
    std::promise<void> done;
    // The lambda captures locals by reference, which holds only because the wait below keeps them
    // alive until it has run.
    EXPECT_TRUE(app->run_on_main_thread([&] {
      platform::Responder responder(channel);
      call.disposition = command_dispatcher(app)({name, args, label}, responder);
      // answered() is read inside the call, so it tells apart answers given during dispatch from
      // those sent later by a task.
      call.answered_in_dispatch = responder.answered();
      done.set_value();
    }));
    done.get_future().wait();
    return call;
  }

  Result<std::string> answer_of(Call& call) {
    // After 30 seconds without an answer the expectation fails, but get below still blocks until
    // one arrives.
    EXPECT_EQ(call.answer.wait_for(30s), std::future_status::ready);
    return call.answer.get().value;
  }

  void register_settings() {
    // Loading does not write the file; the argument test relies on that when it checks the file is
    // absent.
    app->manage(std::make_shared<settings::SettingsState>(settings::SettingsState::load(dir / "settings.json")));
  }

  testing::TempDir dir;
  std::shared_ptr<app::HeadlessApp> app;
  std::shared_ptr<app::RecordingEventSink> events = std::make_shared<app::RecordingEventSink>();
};

TEST_F(CommandTable, ThirtyFiveRowsEachOnItsThread) {
  // true: the body runs to completion on the main thread; false: as a task.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"get_settings", true},          {"update_settings", true},         {"open_settings_window", true},
      {"engine_status", true},         {"toggle_dictation", false},       {"start_dictation", false},
      {"stop_dictation", false},       {"list_input_devices", false},     {"microphone_status", true},
      {"accessibility_status", true},  {"request_microphone", false},     {"request_accessibility", true},
      {"set_shortcut", true},          {"clear_shortcut", true},          {"suspend_shortcut_recording", true},
      {"restore_shortcut_recording", true}, {"active_shortcut", true},    {"model_status", false},
      {"download_model", false},
      {"remove_model", false},         {"cancel_model_download", true},   {"show_models_folder", true},
      {"smart_turn_model_status", true}, {"download_smart_turn_model", false}, {"remove_smart_turn_model", true},
      {"cancel_smart_turn_model_download", true}, {"check_for_updates", false}, {"download_update", false},
      {"install_update", false},       {"restart_to_update", true},       {"updater_status", true},
      {"status_hud_state", true},      {"tray_state", true},              {"open_model_setup", true},
      {"restart_kestro", true},
  };
  const auto table = command_table();
  // The size is asserted first so the loop cannot index past the 35 expected rows, which are
  // compared in table order.
  ASSERT_EQ(table.size(), 35u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(table[i].name, expected[i].first);
    EXPECT_EQ(table[i].runs_on == RunsOn::MainThread, expected[i].second);
  }
}

TEST_F(CommandTable, UnknownNamesAndOtherLetterCasesAreNotFound) {
  // A trailing space and a hyphen must not match either, so names are compared exactly.
  std::vector<std::string> names = {"", "no_such_command", "get_settings ", "get-settings"};
  for (const auto& row : command_table()) {
    std::string upper(row.name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(upper);
    std::string first_capital(row.name);
    // Each name is assumed non-empty here; this capitalises only its first letter.
    first_capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first_capital[0])));
    names.push_back(first_capital);
  }
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto call = dispatch(name);
    EXPECT_EQ(call.disposition, platform::CommandDisposition::NotFound);
    // The shell answers with its not-found text; the dispatcher sent nothing.
    EXPECT_FALSE(call.answered_in_dispatch);
    // The channel was dropped without a send, so its promise is broken and get throws.
    EXPECT_THROW(call.answer.get(), std::future_error);
  }
  EXPECT_TRUE(events->events().empty());
}

TEST_F(CommandTable, MissingStateIsRefusedBeforeTheBodyNamingTheCommandAndTheState) {
  std::size_t rows_with_state = 0;
  for (const auto& row : command_table()) {
    if (row.states.empty()) continue;
    ++rows_with_state;
    SCOPED_TRACE(std::string(row.name));
    // Arguments that would pass: the state is checked first.
    auto call = dispatch(std::string(row.name), R"({"patch":{},"accelerator":"Alt+Space"})");
    EXPECT_TRUE(call.answered_in_dispatch);
    // The text names the row and its first listed state.
    EXPECT_EQ(answer_of(call), Result<std::string>(fail(missing_state_text(row.name, row.states.front().name))));
  }
  // Exactly 10 rows declare states; a row gaining or losing one changes this count.
  EXPECT_EQ(rows_with_state, 10u);
}

TEST_F(CommandTable, ArgumentsAreCheckedBeforeTheBodyRuns) {
  register_settings();
  // Settings and engine states exist but the shortcut state does not, so set_shortcut fails on
  // that state before its mistyped accelerator is looked at.
  app->manage(std::make_shared<engine::EngineState>());
  struct Case {
    std::string name, args, error;
  };
  const Case cases[] = {
      {"update_settings", "{}", "command update_settings: missing required argument patch"},
      {"set_shortcut", R"({"accelerator":5})", ""},  // the shortcut state is missing: checked first
      {"remove_model", "{}", "command remove_model: missing required argument modelId"},
      {"remove_model", R"({"modelId":null})", "command remove_model: argument modelId must be a text, not null"},
      {"remove_model", R"({"modelId":["a"]})", "command remove_model: argument modelId must be a text, not a sequence"},
      {"download_model", R"({"modelId":7})", "command download_model: argument modelId must be a text, not an integer"},
      {"get_settings", "[1]", "command get_settings: invalid arguments: not an object"},
      {"get_settings", "{", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    auto call = dispatch(c.name, c.args);
    EXPECT_TRUE(call.answered_in_dispatch);
    auto answer = answer_of(call);
    ASSERT_FALSE(answer);
    // An empty error leaves the text unpinned; only the prefix below is checked.
    if (!c.error.empty()) EXPECT_EQ(answer.error(), c.error);
    // Every refusal, including the malformed "{" text, starts with the command's name.
    EXPECT_TRUE(answer.error().starts_with("command " + c.name + ": ")) << answer.error();
  }
  // No refused update reached the settings store, so no file was written.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  EXPECT_TRUE(events->events().empty());
}

TEST_F(CommandTable, MainThreadBodiesAnswerInTheCallAndTasksAnswerLaterOnTheMainThread) {
  register_settings();
  // An updater without a feed: the check answers "not-configured".
  app->manage(std::make_shared<updater::UpdaterConfig>());
  app->manage(std::make_shared<updater::UpdaterRuntimeState>());
  struct Case {
    std::string name;
    bool in_dispatch;
    std::string result;
  };
  // An empty result means only success is checked, not the exact text.
  const Case cases[] = {
      {"get_settings", true, ""},
      {"microphone_status", true, R"("granted")"},
      {"cancel_model_download", true, "null"},
      {"request_microphone", false, R"("granted")"},
      {"model_status", false, ""},
      {"check_for_updates", false,
       R"({"status":"not-configured","currentVersion":"0.1.96","availableVersion":null,"notes":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = dispatch(c.name);
    EXPECT_EQ(call.disposition, platform::CommandDisposition::Handled);
    EXPECT_EQ(call.answered_in_dispatch, c.in_dispatch);
    ASSERT_EQ(call.answer.wait_for(30s), std::future_status::ready);
    auto answer = call.answer.get();
    // Even task bodies deliver their answer on the main thread.
    EXPECT_TRUE(answer.on_main_thread);
    if (c.name == "model_status") continue;  // no models root here: the store's own failure
    ASSERT_TRUE(answer.value) << answer.value.error();
    if (!c.result.empty()) EXPECT_EQ(*answer.value, c.result);
  }
}

TEST_F(CommandTable, SettingsChangesTakeTheCallingWindowAsOriginAndPassRefusalsOn) {
  register_settings();
  // The calling window's label, "settings", becomes the change's origin.
  auto changed = dispatch("update_settings", R"({"patch":{"general":{"appearance":"dark"}}})", "settings");
  auto settings = answer_of(changed);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_NE(settings->find(R"("appearance":"dark")"), std::string::npos);
  auto announced = events->events_named("settings-changed");
  ASSERT_EQ(announced.size(), 1u);
  // The origin is the last field of the payload.
  EXPECT_TRUE(announced[0].payload.ends_with(R"(,"origin":"settings"})")) << announced[0].payload;

  auto refused = dispatch("update_settings", R"({"patch":{"general":{"launchAtLogin":"yes"}}})");
  EXPECT_EQ(answer_of(refused),
            Result<std::string>(fail("apply settings patch: launchAtLogin: invalid type: a string, expected a boolean")));
  // A refused patch announces nothing, so the count stays at the one earlier change.
  EXPECT_EQ(events->events_named("settings-changed").size(), 1u);
}

TEST_F(CommandTable, AnOptionalTextThatIsNullIsNone) {
  const CommandRow* row = find_command("download_model");
  ASSERT_NE(row, nullptr);
  for (const auto& args : {Json::object(), Json{{"modelId", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    // A missing modelId and a null one both pass the check for this optional argument.
    EXPECT_TRUE(check_call(*row, *app, args));
    EXPECT_EQ((CommandCall{*app, "main", args}.text("modelId")), std::nullopt);
  }
  const Json given{{"modelId", "whisper-large-v3-turbo-int8"}};
  // A given text is returned unchanged.
  EXPECT_EQ((CommandCall{*app, "main", given}.text("modelId")), "whisper-large-v3-turbo-int8");
}

TEST_F(CommandTable, RestartSendsNoAnswer) {
  auto call = dispatch("restart_kestro");
  // Draining runs the posted work, so the restart request has been handled before the checks
  // below.
  app->drain_main_thread();
  EXPECT_FALSE(call.answered_in_dispatch);
  // The responder went away unanswered: nothing was ever sent.
  EXPECT_THROW(call.answer.get(), std::future_error);
  // Exactly one restart was asked for.
  EXPECT_EQ(app->restart_requests(), 1);
}

}  // namespace
}  // namespace kestro::lib

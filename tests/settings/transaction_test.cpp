/*
 * Tests settings transactions. The desktop form merges a JSON patch into the current record,
 * validates it, writes the file, puts the result in memory, and then runs side effects through the
 * app's ports after the lock is released. The headless form stores the change and calls no ports.
 * A failure at any step leaves memory, the file, ports and autostart untouched. The fixture wires
 * a headless app to recording ports, a fake autostart and an empty models folder, so no speech
 * model is installed unless a test installs one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/headless_app.hpp"
#include "platform/fake_autostart.hpp"
#include "settings/event.hpp"
#include "settings/transaction.hpp"
#include "support/installed_model.hpp"
#include "support/recording_ports.hpp"
#include "support/temp_dir.hpp"

namespace kestro::settings {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Unwraps the parse result; every literal in these tests is expected to parse.
Json json(std::string_view text) { return parse_json(text).value(); }

struct Transaction : ::testing::Test {
  testing::TempDir temp;
  fs::path models = temp / "models";
  SettingsState state{temp / "settings.json", Settings{}};
  app::HeadlessApp app{{}};
  std::shared_ptr<testing::RecordingPorts> ports = testing::install_recording_ports(app);
  std::shared_ptr<platform::FakeAutostart> autostart = std::make_shared<platform::FakeAutostart>();

  void SetUp() override {
    fs::create_directories(models);
    // Autostart is registered with the app here, so the desktop transaction reaches the fake.
    app.manage<platform::Autostart>(autostart);
  }

  Result<Settings> apply(std::string_view patch, std::string origin = "settings") {
    return apply_settings_patch_in(app, state, json(patch), origin, models);
  }
  std::string file() const { return testing::read_file(state.path()); }
  // Builds the logged event line with the same encoder, so tests compare the whole payload.
  std::string changed_event(const Settings& record, std::string origin = "settings") const {
    return std::string("event settings-changed ") + encode_settings_changed({record, origin}).value();
  }
};

TEST_F(Transaction, SideEffectsFollowTheStoredChangeInOrderOutsideTheLock) {
  Lines autostart_calls_at_first_port_call;
  std::vector<Settings> snapshots;
  std::vector<std::string> files;
  // Runs on every port call. It records the autostart calls seen at the first one, and it takes a
  // snapshot and reads the file each time, so each side effect is shown to run after the change is
  // stored.
  ports->set_on_call([&](const std::string&) {
    if (autostart_calls_at_first_port_call.empty()) autostart_calls_at_first_port_call = autostart->calls();
    snapshots.push_back(state.snapshot());  // would never return while the transaction held the lock
    files.push_back(file());
  });

  auto record = apply(R"({"general":{"launchAtLogin":true,"showStatusOverlay":false,"autoDownloadUpdates":true,
                                     "appearance":"dark"},"dictation":{"language":"de"}})");
  ASSERT_TRUE(record) << record.error();
  EXPECT_TRUE(record->general.launch_at_login);
  EXPECT_EQ(record->dictation.language, "de");

  // Each changed member maps to its own effect: showStatusOverlay to the HUD, appearance to
  // reconcile_appearance, language to the restart request, and autoDownloadUpdates turned on to
  // the deferred download. The event sits between the appearance call and the restart request.
  EXPECT_EQ(ports->log(), (Lines{"status_hud_reconcile_settings", "reconcile_appearance", changed_event(*record),
                                 "request_language_change_restart", "spawn_deferred_auto_download"}));
  // Autostart has already been reconciled before the first port call.
  EXPECT_EQ(autostart_calls_at_first_port_call, (Lines{"is_enabled", "enable"}));
  EXPECT_TRUE(autostart->enabled());
  for (const auto& snapshot : snapshots) EXPECT_EQ(snapshot, *record);
  for (const auto& text : files) EXPECT_EQ(text, encode_file_form(*record).value());

  // The same patch again changes nothing, so only the announcement follows.
  ports->set_on_call(nullptr);
  ports->clear();
  ASSERT_TRUE(apply(R"({"general":{"launchAtLogin":true,"showStatusOverlay":false,"autoDownloadUpdates":true,
                                   "appearance":"dark"},"dictation":{"language":"de"}})"));
  EXPECT_EQ(ports->log(), (Lines{changed_event(*record)}));
  // The log was not cleared, and it still holds only the first apply's calls, so repeating the
  // patch did not touch autostart.
  EXPECT_EQ(autostart->calls(), (Lines{"is_enabled", "enable"}));

  // Switching automatic downloads off, and the overlay back on, calls the HUD only.
  ports->clear();
  auto back = apply(R"({"general":{"autoDownloadUpdates":false,"showStatusOverlay":true}})");
  ASSERT_TRUE(back);
  // Turning downloads off spawns nothing, and the overlay change calls the HUD.
  EXPECT_EQ(ports->log(), (Lines{"status_hud_reconcile_settings", changed_event(*back)}));
}

TEST_F(Transaction, AFailedWriteLeavesMemoryFileAndEventsUnchanged) {
  ASSERT_TRUE(apply(R"({"text":{"autoCapitalize":false}})"));
  const std::string before_file = file();
  const Settings before = state.snapshot();
  ports->clear();
  // A folder in the way of the temporary file makes the replacement fail.
  fs::create_directories(temporary_path_for(state.path()));

  // The directory at the temporary name makes exclusive creation fail with "File exists" before
  // any rename.
  auto failed = apply(R"({"general":{"launchAtLogin":true,"autoDownloadUpdates":true},"dictation":{"language":"de"}})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "write settings: File exists");
  // Memory, the compact answer, the file, ports and autostart all match the state before the
  // failed patch.
  EXPECT_EQ(state.snapshot(), before);
  EXPECT_EQ(get_settings(state).value(), encode_compact_form(before).value());
  EXPECT_EQ(file(), before_file);
  EXPECT_TRUE(ports->log().empty());
  EXPECT_TRUE(autostart->calls().empty());
}

// A stored model that is not installed would be replaced if checked, so it shows whether a check
// ran.
TEST_F(Transaction, ModelIsCheckedOnlyWhenTheActiveIdChanges) {
  Settings stored;
  stored.dictation.language = "de";
  stored.dictation.active_model_id = "whisper-large-v3-turbo-int8";  // not installed
  SettingsState seeded(temp / "settings.json", stored);

  auto run = [&](std::string_view patch) { return apply_settings_patch_in(app, seeded, json(patch), "main", models); };

  // A check would replace the uninstalled choice by the first candidate; none runs.
  EXPECT_EQ(run(R"({"dictation":{"language":"en"}})")->dictation.active_model_id, "whisper-large-v3-turbo-int8");
  EXPECT_EQ(run(R"({"dictation":{"activeModelId":"whisper-large-v3-turbo-int8"}})")->dictation.active_model_id,
            "whisper-large-v3-turbo-int8");

  // Removing the choice stores what the selection picks for the language.
  EXPECT_EQ(run(R"({"dictation":{"activeModelId":null}})")->dictation.active_model_id, "parakeet-tdt-0.6b-v3-int8");

  // An installed model that does not serve the (new) language is refused, and nothing changes.
  testing::install_fake_speech_model(models, "parakeet-tdt-1.1b-int8");
  const std::string before_file = testing::read_file(seeded.path());
  ports->clear();
  // The language change in the same patch is refused along with the model, so the language stays
  // "en".
  auto refused = run(R"({"dictation":{"language":"de","activeModelId":"parakeet-tdt-1.1b-int8"}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "selected speech model is not compatible with the spoken language");
  EXPECT_EQ(seeded.snapshot().dictation.language, "en");
  EXPECT_EQ(testing::read_file(seeded.path()), before_file);
  EXPECT_TRUE(ports->log().empty());

  // The same model for its own language is stored.
  EXPECT_EQ(run(R"({"dictation":{"activeModelId":"parakeet-tdt-1.1b-int8"}})")->dictation.active_model_id,
            "parakeet-tdt-1.1b-int8");
}

// The headless form skips ports and autostart but still runs the model check when the id changes.
// The uninstalled id becomes the first candidate.
TEST_F(Transaction, HeadlessPatchStoresTheChangeAndCallsNothing) {
  auto record = apply_headless_patch_in(
      state, json(R"({"general":{"launchAtLogin":true,"showStatusOverlay":false,"autoDownloadUpdates":true},
                      "dictation":{"language":"de","activeModelId":"whisper-large-v3-turbo-int8"}})"),
      models);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->dictation.active_model_id, "parakeet-tdt-0.6b-v3-int8");  // first candidate, none installed
  EXPECT_EQ(file(), encode_file_form(*record).value());
  EXPECT_EQ(state.snapshot(), *record);
  EXPECT_TRUE(ports->log().empty());
  EXPECT_TRUE(autostart->calls().empty());
}

// Non-object patches fail with an "invalid type" error naming the record struct. A member type
// error gets only the prefix. In every case the file and the port log stay as they were.
TEST_F(Transaction, PatchesThatAreNotRecordsFailAndChangeNothing) {
  ASSERT_TRUE(apply("{}"));
  const std::string before = file();
  ports->clear();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "apply settings patch: invalid type: null, expected struct Settings"},
      {"3", "apply settings patch: invalid type: "},
      {R"("text")", "apply settings patch: invalid type: "},
      {"[1]", "apply settings patch: invalid type: "},
      {R"({"general":{"launchAtLogin":"yes"}})", "apply settings patch: "},
  };
  for (const auto& [patch, prefix] : cases) {
    auto failed = apply(patch);
    ASSERT_FALSE(failed) << patch;
    EXPECT_TRUE(failed.error().starts_with(prefix)) << failed.error();
    if (patch != R"({"general":{"launchAtLogin":"yes"}})") {
      EXPECT_NE(failed.error().find("struct Settings"), std::string::npos) << failed.error();
    }
  }
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(ports->log().empty());
}

// The result has the dock and menu bar rules applied, and unknown members are sorted and written
// after the section's known ones. Null resets a single member to its default, or a whole section
// when the section is null, and unknown members that the patch does not name survive.
TEST_F(Transaction, RecordEdgeCases) {
  auto first = apply(R"({"general":{"appearance":"dark","showInDock":true,"showInMenuBar":false},
                         "text":{"removeFillers":true,"zz":1},"features":{"later":{"b":2,"a":1}}})");
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->general.show_in_dock);
  EXPECT_TRUE(first->general.show_in_menu_bar);
  EXPECT_EQ(first->features.unknown.at("later"), json(R"({"a":1,"b":2})"));
  EXPECT_NE(file().find("\"customKey\": null\n    },\n    \"later\""), std::string::npos) << file();

  auto reset = apply(R"({"general":{"appearance":null},"text":null})");
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->general.appearance, "auto");
  EXPECT_EQ(reset->text, TextSettings{});
  EXPECT_EQ(reset->features.unknown.count("later"), 1u);
}

// Versions 0 and 1 are stored and read back at the next load. A larger version that fits 32 bits
// is refused with its number, because the next load would move the file to .bak. A value past 32
// bits fails in the reader first. check_patch must give exactly the transaction's error, and both
// forms are run against every case.
TEST_F(Transaction, AVersionTheNextStartWouldSetAsideIsRefusedByEveryForm) {
  struct Case {
    std::string patch;
    std::string refusal;  // empty: accepted, and it reads back at the next load
  };
  const std::string kNewer = "apply settings patch: schemaVersion ";
  const std::vector<Case> cases = {
      {R"({"schemaVersion":0})", ""},
      {R"({"schemaVersion":1})", ""},
      {R"({"schemaVersion":2})", kNewer + "2 is newer than the supported version 1"},
      {R"({"schemaVersion":7,"dictation":{"language":"de"}})", kNewer + "7 is newer than the supported version 1"},
      {R"({"schemaVersion":4294967295})", kNewer + "4294967295 is newer than the supported version 1"},
      // Too large for the record: the reader refuses it before any version test.
      {R"({"schemaVersion":4294967298})", "apply settings patch: "},
  };
  using Form = std::function<Result<Settings>(const Json&)>;
  const std::vector<std::pair<std::string, Form>> forms = {
      {"desktop", [&](const Json& patch) { return apply_settings_patch_in(app, state, patch, "main", models); }},
      {"headless", [&](const Json& patch) { return apply_headless_patch_in(state, patch, models); }},
  };
  for (const auto& [form, run] : forms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(form + " " + c.patch);
      // Each case starts again from version 1 with French, so a refusal can be compared against a
      // known file and snapshot.
      ASSERT_TRUE(apply(R"({"schemaVersion":1,"dictation":{"language":"fr"}})"));
      const std::string before_file = file();
      const Settings before = state.snapshot();
      ports->clear();
      const Status checked = check_patch(state, json(c.patch));
      auto result = run(json(c.patch));
      if (c.refusal.empty()) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(checked) << checked.error();
        EXPECT_EQ(SettingsState::load(state.path()).snapshot(), *result) << "set aside at load";
        EXPECT_FALSE(fs::exists(temp / "settings.json.bak"));
        continue;
      }
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.refusal)) << result.error();
      EXPECT_EQ(checked, Status(fail(result.error()))) << "the check and the transaction disagree";
      EXPECT_EQ(file(), before_file);
      EXPECT_EQ(state.snapshot(), before);
      EXPECT_TRUE(ports->log().empty());
    }
  }
}

// levels counts the two objects plus the list brackets, so nested(127) holds 125 nested lists.
std::string nested(std::size_t levels) {
  // {"features":{"deep":[[...]]}}: two object levels, then lists.
  return R"({"features":{"deep":)" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
}

TEST_F(Transaction, PatchesDeeperThanTheLimitCannotBeApplied) {
  // The deepest patch that applies must also load back unchanged, so whatever can be stored can be
  // reread.
  auto deepest = apply(nested(127));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(SettingsState::load(state.path()).snapshot(), *deepest);

  Json too_deep = Json::array();
  // Built as a Json value, this nesting skips the parser, and the transaction's own depth check
  // refuses it.
  for (int level = 0; level < 200; ++level) too_deep = Json::array({too_deep});
  auto refused = apply_settings_patch_in(app, state, Json{{"features", {{"deep", too_deep}}}}, "main", models);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "apply settings patch: recursion limit exceeded");

  // The patch parser draws the line at the same depth: 127 levels pass and 128 fail with the apply
  // prefix.
  EXPECT_TRUE(parse_settings_patch(nested(127)));
  auto unparsed = parse_settings_patch(nested(128));
  ASSERT_FALSE(unparsed);
  EXPECT_TRUE(unparsed.error().starts_with("apply settings patch: ")) << unparsed.error();
}

// Adds count unknown top-level members, named unknown0, unknown1 and so on, all with the same
// value.
Json many_members(std::size_t count, const Json& value) {
  Json patch = Json::object();
  for (std::size_t i = 0; i < count; ++i) patch["unknown" + std::to_string(i)] = value;
  return patch;
}

// The check before any lock refuses only what the transaction would refuse for whatever record is in
// force, and passes everything else on to it.
TEST_F(Transaction, APatchOverTheBoundForAnyRecordIsRefusedBeforeTheSettingsAreRead) {
  // The refusal carries a lower bound on the size in bytes, ending with " bytes)".
  const std::string refusal = "settings would exceed the 512 KiB limit (at least ";
  auto many = refuse_patch_over_size_bound(many_members(300000, 1));
  ASSERT_FALSE(many);
  EXPECT_TRUE(many.error().starts_with(refusal) && many.error().ends_with(" bytes)")) << many.error();
  auto one = refuse_patch_over_size_bound(Json{{"features", {{"big", std::string(600000, 'x')}}}});
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().starts_with(refusal)) << one.error();

  // Nulls remove members, and patches that are no record are the transaction's to refuse.
  EXPECT_TRUE(refuse_patch_over_size_bound(many_members(300000, nullptr)));
  EXPECT_TRUE(refuse_patch_over_size_bound(Json{{"schemaVersion", "one"}, {"big", std::string(600000, 'x')}}));
  EXPECT_TRUE(refuse_patch_over_size_bound(Json::array()));

  // Around the bound: whatever the check refuses, the transaction refuses too, on the defaults (the
  // smallest record there is); what it passes is the transaction's to judge.
  bool some_passed = false;
  bool some_refused = false;
  // Steps of 97 bytes across 2000 bytes on each side of the limit. Each length uses a fresh file
  // holding defaults, the smallest record, so every refusal before the read must agree with the
  // transaction.
  for (std::size_t length = kMaxSettingsFileBytes - 2000; length < kMaxSettingsFileBytes + 2000; length += 97) {
    SCOPED_TRACE(length);
    const Json patch{{"features", {{"pad", std::string(length, 'x')}}}};
    SettingsState fresh{temp / ("fresh-" + std::to_string(length) + ".json"), Settings{}};
    const bool passed = static_cast<bool>(refuse_patch_over_size_bound(patch));
    const bool applied = static_cast<bool>(apply_settings_patch_in(app, fresh, patch, "settings", models));
    if (!passed) EXPECT_FALSE(applied) << "refused before the settings were read, accepted by the transaction";
    some_passed = some_passed || passed;
    some_refused = some_refused || !passed;
  }
  // Both outcomes must occur, which shows the loop really straddles the bound.
  EXPECT_TRUE(some_passed && some_refused);
}

// update_settings answers the compact form of the stored record, and get_settings then returns the
// same text.
TEST_F(Transaction, CommandBodiesAnswerTheCompactRecord) {
  auto reply = update_settings(app, state, json(R"({"text":{"profanityFilter":true}})"), "settings");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, encode_compact_form(state.snapshot()).value());
  EXPECT_EQ(get_settings(state).value(), *reply);
  EXPECT_NE(reply->find(R"("profanityFilter":true)"), std::string::npos);
}

// Null removes a member and objects merge member by member; an array, a scalar or a non-object
// patch replaces the target. An object patch over a non-object starts from an empty object. Nulls
// inside a new object are dropped, but the object itself stays, and a null already in the target
// is kept.
TEST(MergePatch, FollowsTheStandardExamples) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
      {R"({"a":"foo"})", "null", "null"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")"},
      {R"({"e":null})", R"({"a":1})", R"({"a":1,"e":null})"},
      {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
  };
  for (const auto& [target, patch, expected] : cases) {
    Json value = json(target);
    merge(value, json(patch));
    EXPECT_EQ(value, json(expected)) << target << " + " << patch;
  }
}

// The login item is queried first and changed only when it differs from what is wanted. A failed
// query counts as disabled, so wanting it off then calls nothing. A failed change is printed to
// stderr and does not reach the caller.
TEST(ReconcileAutostart, ChangesTheLoginItemOnlyWhenItDiffers) {
  struct Case {
    bool wanted;
    bool current;
    bool query_fails;
    bool change_fails;
    Lines calls;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {true, false, false, false, {"is_enabled", "enable"}, ""},
      {true, true, false, false, {"is_enabled"}, ""},
      {false, true, false, false, {"is_enabled", "disable"}, ""},
      {false, false, false, false, {"is_enabled"}, ""},
      {true, true, true, false, {"is_enabled", "enable"}, ""},  // a failed query counts as not enabled
      {false, true, true, false, {"is_enabled"}, ""},
      {true, false, false, true, {"is_enabled", "enable"}, "autostart reconcile failed: denied\n"},
      {false, true, false, true, {"is_enabled", "disable"}, "autostart reconcile failed: denied\n"},
  };
  for (const auto& c : cases) {
    platform::FakeAutostart autostart(c.current);
    if (c.query_fails) autostart.fail_query("no answer");
    if (c.change_fails) autostart.fail_changes("denied");
    ::testing::internal::CaptureStderr();
    reconcile_autostart(autostart, c.wanted);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
    EXPECT_EQ(autostart.calls(), c.calls) << c.wanted << c.current << c.query_fails << c.change_fails;
  }
}

}  // namespace
}  // namespace kestro::settings

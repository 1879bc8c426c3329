/*
 * Checks how the active speech model is picked from the dictation language, the configured id and
 * the models installed under a root, and how that pick is written back into settings. Table cases
 * each get a fresh TempDir filled through the fixture, then call active_speech_model_selection_in.
 * The repair tests call repair_active_speech_model_selection_in on a HeadlessApp instead. Trimming
 * and the Smart Turn language check are tested on their own, because the selection cases expect
 * both the language and the configured id to be read after trimming.
 */
#include <gtest/gtest.h>

#include "app/headless_app.hpp"
#include "model_download/selection.hpp"
#include "settings/state.hpp"
#include "store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kestro::model_download {
namespace {

namespace fs = std::filesystem;
using fixture::install_tiny_model;
using testing::TempDir;

const std::string kParakeet = "parakeet-tdt-0.6b-v3-int8";
const std::string kParakeetLarge = "parakeet-tdt-1.1b-int8";
const std::string kWhisper = "whisper-large-v3-turbo-int8";

// Whisper gets its three-file layout without a joiner, and every other id gets the four-file
// transducer layout, so each installed record matches its files.
void install(const fs::path& root, const std::string& id) {
  install_tiny_model(root, id, id == kWhisper ? fixture::whisper_files() : fixture::transducer_files());
}

// The bool in each expected selection is true only when the chosen model is installed in that
// case. For "en" with kParakeetLarge and kWhisper installed the pick is kParakeetLarge, and with
// nothing installed it is kParakeet, not installed. So the first installed candidate wins, and
// otherwise the first candidate does.
TEST(SpeechModelSelection, Table) {
  struct Case {
    std::string name;
    std::string language;
    std::optional<std::string> configured;
    std::vector<std::string> installed;
    // Empty only in the case where the configured model is installed but is no candidate for "de".
    std::optional<SpeechModelSelection> selection;
  };
  const Case cases[] = {
      {"only candidate, not installed", "ja", kParakeet, {}, SpeechModelSelection{kWhisper, "ja", false}},
      {"only candidate wins over an installed configured model", "ja", kParakeet, {kParakeet, kWhisper},
       SpeechModelSelection{kWhisper, "ja", true}},
      {"configured and installed", "de", kWhisper, {kWhisper, kParakeet}, SpeechModelSelection{kWhisper, "de", true}},
      {"configured but not installed gives way", "de", kWhisper, {kParakeet},
       SpeechModelSelection{kParakeet, "de", true}},
      {"nothing installed", "de", std::nullopt, {}, SpeechModelSelection{kParakeet, "de", false}},
      {"installed but not a candidate", "de", kParakeetLarge, {kParakeetLarge}, std::nullopt},
      {"first installed candidate", "en", std::nullopt, {kParakeetLarge, kWhisper},
       SpeechModelSelection{kParakeetLarge, "en", true}},
      {"unknown language reads as en", "xx", std::nullopt, {}, SpeechModelSelection{kParakeet, "en", false}},
      {"upper-case code reads as en", "Auto", std::nullopt, {}, SpeechModelSelection{kParakeet, "en", false}},
      {"auto with blanks", " \tauto\u3000", std::nullopt, {}, SpeechModelSelection{kParakeet, "en", false}},
      {"empty language", "", std::nullopt, {kWhisper}, SpeechModelSelection{kWhisper, "en", true}},
      {"language with blanks", "  pt\n", std::nullopt, {}, SpeechModelSelection{kParakeet, "pt", false}},
      {"configured id with blanks", "de", "  " + kWhisper + " ", {kWhisper, kParakeet},
       SpeechModelSelection{kWhisper, "de", true}},
      {"configured id empty", "de", "", {kWhisper}, SpeechModelSelection{kWhisper, "de", true}},
      {"configured id unknown", "de", "other", {}, SpeechModelSelection{kParakeet, "de", false}},
      {"configured id is a path", "de", "../" + kWhisper, {kWhisper}, SpeechModelSelection{kWhisper, "de", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const auto& id : c.installed) install(root.path(), id);
    // A configured id counts only when it names an installed candidate: "../" plus the Whisper id,
    // "other" and the empty string all fall back as if nothing were configured.
    auto selection = active_speech_model_selection_in(root.path(), c.language, c.configured);
    ASSERT_TRUE(selection) << selection.error();
    EXPECT_EQ(*selection, c.selection);
  }
}

// With no root nothing counts as installed, even though Whisper sits in the TempDir. The
// configured Whisper gives way to kParakeet for "de", while "ja" still gets Whisper, its only
// candidate, marked not installed.
TEST(SpeechModelSelection, WithoutRootNothingIsInstalled) {
  TempDir root;
  install(root.path(), kWhisper);
  auto selection = active_speech_model_selection_in(std::nullopt, "de", kWhisper);
  ASSERT_TRUE(selection);
  EXPECT_EQ(*selection, (SpeechModelSelection{kParakeet, "de", false}));
  EXPECT_EQ(active_speech_model_selection_in(std::nullopt, "ja", std::nullopt).value(),
            (SpeechModelSelection{kWhisper, "ja", false}));
}

// The stored id is compared with the selection's id after trimming. An absent, empty, blank or
// different id needs repair, but the same id with blanks around it does not.
TEST(SpeechModelSelection, Repairs) {
  const SpeechModelSelection selection{kParakeet, "de", true};
  EXPECT_TRUE(selection.repairs(std::nullopt));
  EXPECT_TRUE(selection.repairs(""));
  EXPECT_TRUE(selection.repairs("  "));
  EXPECT_TRUE(selection.repairs(kWhisper));
  EXPECT_FALSE(selection.repairs(kParakeet));
  EXPECT_FALSE(selection.repairs(" " + kParakeet + "\t"));
}

// Only white space at the two ends goes: "e n" keeps its inner blank, and a lone U+3000 trims to
// empty.
TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t\n en \u00a0\u2003"), "en");
  EXPECT_EQ(trim_white_space("e n"), "e n");
  EXPECT_EQ(trim_white_space("\u3000"), "");
  EXPECT_EQ(trim_white_space(""), "");
  // U+200B is not white space.
  EXPECT_EQ(trim_white_space("\u200ben"), "\u200ben");
  // Broken UTF-8 stops trimming, it is never dropped.
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  // At the end: a lone continuation byte (the last byte of U+00A0), a cut-off U+2028, an overlong space.
  EXPECT_EQ(trim_white_space("en \xa0"), "en \xa0");
  // The cut-off sequence stays while the plain space after it is trimmed, so trimming from the end
  // stops at the broken bytes.
  EXPECT_EQ(trim_white_space("en\xe2\x80 "), "en\xe2\x80");
  EXPECT_EQ(trim_white_space("en\xc0\xa0"), "en\xc0\xa0");
  // U+2028 and U+00A0 are both multibyte white space, so both go, along with the space before
  // them.
  EXPECT_EQ(trim_white_space("en \u2028\u00a0"), "en");
}

// Support is an exact, case-sensitive match after trimming: "ja" passes but "EN" and "Auto" do
// not, and empty or blank input counts as supported.
TEST(SmartTurnLanguage, ExactCodesAfterTrimming) {
  const std::pair<std::string, bool> cases[] = {
      {"en", true}, {" en ", true}, {"auto", true}, {"", true}, {"  ", true}, {"ja", true},
      {"EN", false}, {"xx", false}, {"Auto", false}, {"cs", false},
  };
  for (const auto& [language, supported] : cases) EXPECT_EQ(smart_turn_supports_language(language), supported) << language;
}

// The desktop's settings state on a private file, with the events it announces.
struct RepairRig {
  // Declared before root, which is built from it; members initialise in declaration order.
  TempDir dir;
  fs::path root = dir / "models";
  std::unique_ptr<app::HeadlessApp> app = std::make_unique<app::HeadlessApp>(app::HeadlessApp::Options{});
  std::shared_ptr<app::RecordingEventSink> sink = std::make_shared<app::RecordingEventSink>();
  std::shared_ptr<settings::SettingsState> state;

  RepairRig(const std::string& language, std::optional<std::string> model_id) {
    settings::Settings record;
    record.dictation.language = language;
    record.dictation.active_model_id = std::move(model_id);
    // The settings file lies in the TempDir and appears only on a write, so its presence shows
    // whether the repair wrote.
    state = std::make_shared<settings::SettingsState>(dir / "settings.json", record);
    // The repair gets only the app and the root, so the state and the sink must be registered on
    // the app before it runs.
    app->manage(state);
    app->add_event_sink(sink);
    fs::create_directories(root);
  }
  std::optional<std::string> stored() { return state->snapshot().dictation.active_model_id; }
};

// With "de", Whisper stored and only kParakeet installed, the repair stores kParakeet, writes the
// file and sends exactly one settings-changed event.
TEST(RepairActiveSpeechModelSelection, WritesAndAnnouncesOnlyAChange) {
  RepairRig rig("de", kWhisper);
  install(rig.root, kParakeet);
  auto repaired = repair_active_speech_model_selection_in(*rig.app, rig.root);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(*repaired, (SpeechModelSelection{kParakeet, "de", true}));
  EXPECT_EQ(rig.stored(), kParakeet);
  EXPECT_TRUE(fs::exists(rig.dir / "settings.json"));
  auto events = rig.sink->events_named("settings-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].payload.ends_with(R"(,"origin":"model-runtime"})")) << events[0].payload;
  EXPECT_NE(events[0].payload.find(R"("activeModelId":")" + kParakeet + "\""), std::string::npos);

  // Already in line: nothing written, nothing announced.
  ASSERT_TRUE(repair_active_speech_model_selection_in(*rig.app, rig.root));
  EXPECT_EQ(rig.sink->events_named("settings-changed").size(), 1u);
}

// In every case the stored id comes back unchanged, with no file and no event, including the case
// where nothing is selected.
TEST(RepairActiveSpeechModelSelection, NothingToDo) {
  struct Case {
    std::string name;
    std::string language;
    std::optional<std::string> stored;
    std::vector<std::string> installed;
    bool selects;
  };
  const Case cases[] = {
      {"stored id is the selection", "de", kParakeet, {kParakeet}, true},
      {"stored id with blanks is the selection", "de", " " + kParakeet, {kParakeet}, true},
      // Whisper removed while it was the only candidate for "ja": the stored id stays.
      {"only candidate removed", "ja", kWhisper, {}, true},
      {"no selection", "de", kParakeetLarge, {kParakeetLarge}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepairRig rig(c.language, c.stored);
    for (const auto& id : c.installed) install(rig.root, id);
    auto repaired = repair_active_speech_model_selection_in(*rig.app, rig.root);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(repaired->has_value(), c.selects);
    EXPECT_EQ(rig.stored(), c.stored);
    // The rig never writes settings itself, so an absent file proves the repair skipped the write.
    EXPECT_FALSE(fs::exists(rig.dir / "settings.json"));
    EXPECT_TRUE(rig.sink->events().empty());
  }
}

// Nothing is installed, yet the stored Whisper is replaced by kParakeet for "de". This differs
// from "ja", where Whisper is the only candidate and stays.
TEST(RepairActiveSpeechModelSelection, RemovedModelMovesToFirstCandidate) {
  RepairRig rig("de", kWhisper);
  auto repaired = repair_active_speech_model_selection_in(*rig.app, rig.root);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(*repaired, (SpeechModelSelection{kParakeet, "de", false}));
  EXPECT_EQ(rig.stored(), kParakeet);
  EXPECT_EQ(rig.sink->events_named("settings-changed").size(), 1u);
}

TEST(RepairActiveSpeechModelSelection, FailedWriteKeepsTheStoredChoice) {
  RepairRig rig("de", std::nullopt);
  // The settings file's folder is a file: the write fails.
  testing::write_file(rig.dir / "blocker", "x");
  rig.state = std::make_shared<settings::SettingsState>(rig.dir / "blocker" / "settings.json", settings::Settings{});
  // A new app is built so that it manages only the blocked state.
  auto app = std::make_unique<app::HeadlessApp>(app::HeadlessApp::Options{});
  app->manage(rig.state);
  app->add_event_sink(rig.sink);
  auto repaired = repair_active_speech_model_selection_in(*app, rig.root);
  // The failed write is reported, the stored id stays absent instead of becoming kParakeet, and no
  // event goes out.
  ASSERT_FALSE(repaired);
  EXPECT_EQ(rig.stored(), std::nullopt);
  EXPECT_TRUE(rig.sink->events().empty());
}

}  // namespace
}  // namespace kestro::model_download

/*
 * Checks how model status rows are worked out. For one speech model, speech_model_status_entry
 * weighs what lies on disk under an optional models root, a stored download record and whether any
 * download is running, and turns them into a state text plus download and retry flags.
 * model_status_in does this for each catalogue entry and sums up the primary one. The smart-turn
 * functions do the same for a single asset, and the first condition that matches decides. The
 * catalogue is parsed once and shared, while each test builds its own temporary folder, registry
 * or DownloadState.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "app/headless_app.hpp"
#include "model_download/commands.hpp"
#include "model_download/status.hpp"
#include "model_download/store.hpp"
#include "settings/event.hpp"
#include "settings/state.hpp"
#include "support/installed_model.hpp"
#include "support/temp_dir.hpp"

namespace kestro::model_download {
namespace {

namespace fs = std::filesystem;
using kestro::testing::TempDir;
using kestro::testing::write_file;

// The function-local static parses the compiled manifest on first use only. If that fails, value()
// throws and every test that reaches the catalogue fails.
const Manifest& compiled() {
  static const Manifest manifest = compiled_manifest().value();
  return manifest;
}

// Precondition: the id must be in the catalogue, because find_model's result is dereferenced
// without a check.
const ModelEntry& entry(std::string_view id) { return *find_model(compiled(), id); }

void install_tiny(const fs::path& root, const std::string& id) { kestro::testing::install_fake_speech_model(root, id); }

// Token 1 and the whisper id are fixed. Only the error phase fills kind, file role and detail, so
// the has_error column of the table below depends on this.
SpeechDownloadState record_in(std::uint8_t phase) {
  SpeechDownloadState record{.token = 1, .model_id = "whisper-large-v3-turbo-int8", .phase = phase};
  if (phase == kPhaseError) {
    record.error_kind = "sha256";
    record.error_file_role = "decoder";
    record.error_detail = "sha256 mismatch for decoder";
  }
  return record;
}

// The table shows the order of precedence. An install on disk wins over any record. Next comes the
// record's phase, and "any_active" turns off both download and retry even for a failed record. A
// done record whose files are not installed reads "absent". Without a root nothing can be
// downloaded.
TEST(SpeechStatusRow, PrecedenceOfStoreRecordAndActivity) {
  TempDir dir;
  const fs::path root = dir / "models";
  const std::string whisper = "whisper-large-v3-turbo-int8";
  install_tiny(root, "parakeet-tdt-1.1b-int8");
  // has_error is checked against both error_kind and error_file_role, so the two are always set
  // together.
  struct Case {
    const char* name;
    std::string id;
    bool with_root;
    std::optional<SpeechDownloadState> record;
    bool any_active;
    std::string state;
    bool can_download, can_retry, has_error;
  };
  auto downloading = record_in(kPhaseDownloading);
  downloading.bytes_downloaded = 123;
  const std::vector<Case> cases = {
      {"installed outranks a failed record", "parakeet-tdt-1.1b-int8", true, record_in(kPhaseError), false, "present",
       false, false, false},
      {"running download", whisper, true, downloading, true, "downloading", false, false, false},
      {"failed download", whisper, true, record_in(kPhaseError), false, "failed", true, true, true},
      {"failed while another runs", whisper, true, record_in(kPhaseError), true, "failed", false, false, true},
      {"cancelled download", whisper, true, record_in(kPhaseCancelled), false, "cancelled", true, true, false},
      {"done but not installed", whisper, true, record_in(kPhaseDone), false, "absent", true, false, false},
      {"no root", whisper, false, std::nullopt, false, "absent", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<fs::path> maybe_root;
    if (c.with_root) maybe_root = root;
    // The next test passes true as the last argument and sees row.primary set.
    auto row = speech_model_status_entry(entry(c.id), maybe_root, c.record, c.any_active, false);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.can_download, c.can_download);
    EXPECT_EQ(row.can_retry, c.can_retry);
    EXPECT_EQ(row.error_kind.has_value(), c.has_error);
    EXPECT_EQ(row.error_file_role.has_value(), c.has_error);
    // model_path depends only on whether a root is given, not on the state.
    EXPECT_EQ(row.model_path.has_value(), c.with_root);
  }
  EXPECT_EQ(speech_model_status_entry(entry("parakeet-tdt-1.1b-int8"), root, std::nullopt, false, false).bytes_present,
            std::optional<std::uint64_t>(3));
  EXPECT_EQ(speech_model_status_entry(entry(whisper), root, downloading, true, false).bytes_present,
            std::optional<std::uint64_t>(123));
  EXPECT_EQ(speech_model_status_entry(entry(whisper), std::nullopt, std::nullopt, false, false).bytes_present,
            std::nullopt);
}

// Counts a file only when it has its catalogue size, and adds the bytes of any ".part" file. Here
// files[0] counts in full, the too-short files[1] adds nothing, and its 10-byte ".part" adds 10.
TEST(SpeechStatusRow, BytesOnDiskCountWholeFilesAndPartialFiles) {
  TempDir dir;
  const fs::path root = dir / "models";
  const ModelEntry& whisper = entry("whisper-large-v3-turbo-int8");
  const fs::path model = root / whisper.id;
  fs::create_directories(model);
  // Sparse files of the catalogue sizes cost nothing on disk.
  write_file(model / whisper.files[0].path, "");
  // Sizing the file to the catalogue size is enough for it to count as complete.
  fs::resize_file(model / whisper.files[0].path, whisper.files[0].size);
  write_file(model / whisper.files[1].path, "one byte short is no file");
  write_file(model / (whisper.files[1].path + ".part"), "0123456789");
  auto row = speech_model_status_entry(whisper, root, std::nullopt, false, true);
  EXPECT_EQ(row.bytes_present, std::optional<std::uint64_t>(whisper.files[0].size + 10));
  EXPECT_EQ(row.name, "Whisper Large v3 Turbo");
  EXPECT_TRUE(row.primary);
}

// pins_known is false only for the 1.1b id, so with nothing on disk its row is "unavailable" and
// cannot be downloaded, while the two pinned ids are "absent" and can be.
TEST(ModelStatusTest, AModelWithUnknownDigestsIsUnavailableUnlessInstalled) {
  const std::string large = "parakeet-tdt-1.1b-int8";
  ASSERT_FALSE(pins_known(entry(large)));
  for (const char* id : {"parakeet-tdt-0.6b-v3-int8", "whisper-large-v3-turbo-int8"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(pins_known(entry(id)));
  }
  TempDir dir;
  const fs::path root = dir / "models";
  SpeechDownloadRegistry registry;
  // The root folder is never created and the registry is empty. Rows follow catalogue order, so
  // index 1 is the 1.1b id.
  auto status = model_status_in(root, registry).value();
  ASSERT_EQ(status.models.size(), 3u);
  struct Expected {
    std::string id, state;
    bool can_download;
  };
  const std::vector<Expected> rows = {
      {"parakeet-tdt-0.6b-v3-int8", "absent", true},
      {large, "unavailable", false},
      {"whisper-large-v3-turbo-int8", "absent", true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(status.models[i].id, rows[i].id);
    EXPECT_EQ(status.models[i].state, rows[i].state);
    EXPECT_EQ(status.models[i].can_download, rows[i].can_download);
    EXPECT_FALSE(status.models[i].can_retry);
  }
  // The JSON uses camelCase keys and writes canDownload right before canRetry.
  auto page = to_ordered_json(status.models[1]).dump();
  EXPECT_NE(page.find(R"("state":"unavailable")"), std::string::npos) << page;
  EXPECT_NE(page.find(R"("canDownload":false,"canRetry":false)"), std::string::npos) << page;

  // A copy put in place by hand is installed all the same: it can be chosen and removed.
  install_tiny(root, large);
  auto installed = model_status_in(root, registry).value();
  EXPECT_EQ(installed.models[1].state, "present");
  EXPECT_FALSE(installed.models[1].can_download);
}

// With no root, the summary is "absent" for the primary id and every row has neither bytes nor a
// download. The ordered JSON puts the summary fields first in a fixed order and leaves out
// errorKind when it is unset, while to_sorted orders keys alphabetically.
TEST(ModelStatusTest, SummarisesThePrimaryModelInBothForms) {
  SpeechDownloadRegistry registry;
  auto status = model_status_in(std::nullopt, registry).value();
  EXPECT_EQ(status.state, "absent");
  EXPECT_EQ(status.id, "parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(status.models_root, std::nullopt);
  ASSERT_EQ(status.models.size(), 3u);
  for (const auto& row : status.models) {
    EXPECT_EQ(row.bytes_present, std::nullopt);
    EXPECT_FALSE(row.can_download);
  }
  auto page = to_ordered_json(status).dump();
  EXPECT_EQ(page.rfind(R"({"state":"absent","id":"parakeet-tdt-0.6b-v3-int8","bytesPresent":null,"totalSize":670478772,"modelsRoot":null,"modelPath":null,"models":[{"id":)", 0), 0u) << page;
  EXPECT_EQ(page.find("errorKind"), std::string::npos);
  auto value = to_sorted(to_ordered_json(status)).dump();
  EXPECT_EQ(value.rfind(R"({"bytesPresent":null,"id":"parakeet-tdt-0.6b-v3-int8","modelPath":null,"models":[{"bytesPresent":null,"canDownload":false,"canRetry":false,)", 0), 0u) << value;

  TempDir dir;
  // begin yields an optional token, taken as present on a fresh registry. Once a record is in the
  // downloading phase, row 0 shows "downloading" but the summary stays "absent", and every row,
  // the other models too, loses canDownload.
  auto token = *registry.begin("parakeet-tdt-0.6b-v3-int8");
  registry.record_state(token, "parakeet-tdt-0.6b-v3-int8", kPhaseDownloading, std::nullopt);
  auto running = model_status_in(dir.path(), registry).value();
  EXPECT_EQ(running.state, "absent");
  EXPECT_EQ(running.models[0].state, "downloading");
  for (const auto& row : running.models) EXPECT_FALSE(row.can_download);
}

TEST(SmartTurnStatusTest, FirstMatchingRowDecides) {
  TempDir dir;
  const fs::path root = dir / "models";
  const auto& assets = compiled().assets;
  const fs::path smart_dir = smart_turn_dir(root);
  fs::create_directories(smart_dir);
  write_file(smart_dir / "smart-turn-v3.2-cpu.onnx.part", std::string(100, 'x'));
  // The fields are kind, an optional file role and a detail.
  const SmartTurnFailure failure{"network", std::nullopt, "unexpected status 503"};

  // The arguments are the assets, the root, whether a download runs, and the last failure.
  auto missing = smart_turn_model_status_from_manifest({}, root, false, std::nullopt);
  EXPECT_EQ(missing.state, "missing");
  EXPECT_EQ(missing.model_id, "smart-turn-v3.2-cpu");
  EXPECT_EQ(missing.error_detail, "smart turn asset missing from catalog");

  auto unavailable = smart_turn_model_status_from_manifest(assets, std::nullopt, true, failure);
  EXPECT_EQ(unavailable.state, "unavailable");
  EXPECT_EQ(unavailable.total_size, std::optional<std::uint64_t>(8679182));
  EXPECT_EQ(unavailable.error_detail, "models root not initialized");
  EXPECT_FALSE(unavailable.can_download);

  auto downloading = smart_turn_model_status_from_manifest(assets, root, true, failure);
  EXPECT_EQ(downloading.state, "downloading");
  EXPECT_EQ(downloading.bytes_present, std::optional<std::uint64_t>(100));
  EXPECT_EQ(downloading.error_kind, std::nullopt);

  auto failed = smart_turn_model_status_from_manifest(assets, root, false, failure);
  EXPECT_EQ(failed.state, "failed");
  EXPECT_TRUE(failed.can_retry);
  EXPECT_EQ(failed.error_kind, "network");
  EXPECT_EQ(failed.error_detail, "unexpected status 503");
  // A failure with no file role leaves errorFileRole out of the JSON altogether.
  EXPECT_EQ(to_ordered_json(failed).dump().find("errorFileRole"), std::string::npos);

  // A record with a file of the right size but other content is not installed.
  SmartTurnSentinel record = smart_turn_sentinel_from_entry(assets[0], "1").value();
  ASSERT_TRUE(write_smart_turn_sentinel(smart_dir, record));
  write_file(smart_dir / "smart-turn-v3.2-cpu.onnx", "");
  fs::resize_file(smart_dir / "smart-turn-v3.2-cpu.onnx", 8679182);
  auto available = smart_turn_model_status_from_manifest(assets, root, false, std::nullopt);
  EXPECT_EQ(available.state, "available");
  EXPECT_TRUE(available.can_download);
  EXPECT_EQ(available.onnx_path, std::nullopt);
  EXPECT_EQ(available.model_path, smart_dir.string());
}

// Copies the catalogue assets and re-pins the first file to a 4096-byte body, then passes a
// resolver that checks against that pin. This lets an install match without the real model bytes,
// and shows an install outranks both the running flag and the failure.
TEST(SmartTurnStatusTest, AnInstalledModelReportsItsPinnedSizeAndFile) {
  TempDir dir;
  const fs::path root = dir / "models";
  const fs::path smart_dir = smart_turn_dir(root);
  fs::create_directories(smart_dir);
  const std::string body(4096, 'm');
  write_file(smart_dir / "smart-turn-v3.2-cpu.onnx", body);
  const FilePin pin{sha256_file(smart_dir / "smart-turn-v3.2-cpu.onnx").value(), body.size()};
  std::vector<AssetEntry> assets = compiled().assets;
  // totalSize in the row comes from total_size, so it is set along with the file size to 4096.
  assets[0].files[0].size = assets[0].total_size = pin.size;
  assets[0].files[0].sha256 = pin.sha256;
  ASSERT_TRUE(write_smart_turn_sentinel(smart_dir, smart_turn_sentinel_from_entry(assets[0], "1").value()));
  // Captures pin by reference; pin outlives every call made here.
  auto against_pin = [&pin](const fs::path& r) { return resolved_smart_turn_model_in_with_pin(r, pin); };
  // A failure left from earlier and a running download do not hide an installed model.
  const SmartTurnFailure failure{"network", std::nullopt, "unexpected status 503"};
  auto status = smart_turn_model_status_from_manifest(assets, root, true, failure, against_pin);
  const Json row = to_sorted(to_ordered_json(status));
  EXPECT_EQ(row, (Json{{"kind", "smartTurn"},
                       {"modelId", "smart-turn-v3.2-cpu"},
                       {"state", "installed"},
                       {"bytesPresent", 4096},
                       {"totalSize", 4096},
                       {"modelsRoot", root.string()},
                       {"modelPath", smart_dir.string()},
                       {"onnxPath", (smart_dir / "smart-turn-v3.2-cpu.onnx").string()},
                       {"canDownload", false},
                       {"canRetry", false}}));

  // Same size, different bytes: the digest no longer matches, so the model reads as "available"
  // again.
  write_file(smart_dir / "smart-turn-v3.2-cpu.onnx", std::string(4096, 'n'));
  EXPECT_EQ(smart_turn_model_status_from_manifest(assets, root, false, std::nullopt, against_pin).state, "available");
}

// Removal is refused while smart_turn_downloading is set, and the folder is kept. Once the flag is
// clear, only smart_turn_dir is removed while root/"smart-turn" stays. The cancelled failure is
// gone too, since the status reads "available".
TEST(SmartTurnStatusTest, RemovalIsRefusedWhileDownloadingAndClearsTheFailure) {
  TempDir dir;
  const fs::path root = dir / "models";
  DownloadState state;
  state.set_smart_turn_error(SmartTurnFailure{"cancelled", std::nullopt, "cancelled"});
  fs::create_directories(smart_turn_dir(root));
  state.smart_turn_downloading = true;
  EXPECT_EQ(remove_smart_turn_model_in(root, state).error(), "smart turn download is in progress");
  EXPECT_TRUE(fs::exists(smart_turn_dir(root)));
  state.smart_turn_downloading = false;
  auto removed = remove_smart_turn_model_in(root, state).value();
  EXPECT_EQ(removed.state, "available");
  EXPECT_FALSE(fs::exists(smart_turn_dir(root)));
  EXPECT_TRUE(fs::exists(root / "smart-turn"));
  EXPECT_EQ(smart_turn_model_status_in(root, state).value().state, "available");
}

// An invalid byte becomes the UTF-8 bytes of the replacement character, and valid UTF-8 passes
// through unchanged.
TEST(PathText, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(path_text(fs::path("/a/b\xff" "c")), "/a/b\xef\xbf\xbd" "c");
  EXPECT_EQ(path_text(fs::path("/models/é")), "/models/é");
}

class RemoveModelCommand : public ::testing::Test {
 protected:
  RemoveModelCommand() {
    app.add_event_sink(events);
    settings::Settings initial;
    initial.dictation.language = "en";
    initial.dictation.active_model_id = "parakeet-tdt-1.1b-int8";
    app.manage(std::make_shared<settings::SettingsState>(dir / "settings.json", initial));
  }
  TempDir dir;
  app::HeadlessApp app{{}};
  std::shared_ptr<app::RecordingEventSink> events = std::make_shared<app::RecordingEventSink>();
  DownloadState state;
  fs::path root = dir / "models";
};

// Removing the active model moves the choice to the other installed id. It raises exactly one
// "settings-changed" event, whose payload mentions model-runtime.
TEST_F(RemoveModelCommand, RemovingTheActiveModelMovesTheChoice) {
  install_tiny(root, "parakeet-tdt-1.1b-int8");
  install_tiny(root, "parakeet-tdt-0.6b-v3-int8");
  auto status = commands::remove_model_in(app, root, state, "parakeet-tdt-1.1b-int8");
  ASSERT_TRUE(status) << status.error();
  // Removed, the 1.1B model is not installed and, its digests unknown, cannot be downloaded again.
  EXPECT_EQ((*status)["models"][1]["state"], "unavailable");
  EXPECT_EQ((*status)["models"][1]["canDownload"], false);
  EXPECT_EQ((*status)["state"], "present");
  EXPECT_EQ(app.try_state<settings::SettingsState>()->snapshot().dictation.active_model_id,
            "parakeet-tdt-0.6b-v3-int8");
  auto changed = events->events_named("settings-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].payload.find("model-runtime"), std::string::npos);
}

// Traversal, a separator, the empty id and an embedded NUL are all refused before anything is
// deleted or any event is sent. A valid id that was never installed still succeeds.
TEST_F(RemoveModelCommand, InvalidIdsDeleteNothing) {
  install_tiny(root, "parakeet-tdt-1.1b-int8");
  // The length 3 keeps the NUL inside the string; without it, the text would stop at "a".
  for (const std::string& id : std::vector<std::string>{"..", "a/b", "", std::string("a\0b", 3)}) {
    auto result = commands::remove_model_in(app, root, state, id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "remove model: invalid model id");
  }
  EXPECT_TRUE(resolved_model_in(root, "parakeet-tdt-1.1b-int8"));
  EXPECT_TRUE(events->events().empty());
  auto absent = commands::remove_model_in(app, root, state, "never-installed");
  ASSERT_TRUE(absent) << absent.error();
}

// Each cancel command sets only its own flag.
TEST(CancelCommands, RaiseOnlyTheirFlag) {
  DownloadState state;
  commands::cancel_model_download_in(state);
  EXPECT_TRUE(state.cancel);
  EXPECT_FALSE(state.smart_turn_cancel);
  commands::cancel_smart_turn_model_download_in(state);
  EXPECT_TRUE(state.smart_turn_cancel);
}

}  // namespace
}  // namespace kestro::model_download

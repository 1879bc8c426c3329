/*
 * Drives whole model downloads against the scripted HTTPS test server. It checks what they
 * announce, what they leave on disk and what they record in the shared DownloadState. Each test
 * builds a DownloadEnvironment from the fixture's config, catalogue rules, state and models root,
 * runs a speech or Smart Turn download into a headless sink, and compares the events through
 * summary, which gives one compact line per event. The fixture serves the test catalogue and every
 * file body with range support; tests rescript single paths to inject statuses, stalls, altered
 * bodies, cancels or a folder lock held as by another process.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "app/headless_app.hpp"
#include "model_download/cancel_signal.hpp"
#include "model_download/folder_lock.hpp"
#include "model_download/smart_turn_download.hpp"
#include "model_download/speech_download.hpp"
#include "model_download/store.hpp"
#include "test_catalogue.hpp"

namespace kestro::model_download::testing_net {
namespace {

namespace fs = std::filesystem;
using kestro::testing::read_file;
using kestro::testing::Reply;

// "state:<phase>[:<message>]", "progress:<bytes>", "error:<kind>[:<role>]:<detail>" per event.
std::vector<std::string> summary(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    // Events are told apart by the suffix of their name; anything that is neither state nor
    // progress is read as an error and must carry a detail.
    const std::string name = e["event"];
    const Json& p = e["payload"];
    if (name.ends_with("://state")) {
      std::string line = "state:" + p["phase"].get<std::string>();
      if (p.contains("message")) line += ":" + p["message"].get<std::string>();
      out.push_back(line);
    } else if (name.ends_with("://progress")) {
      out.push_back("progress:" + std::to_string(p["bytesDownloaded"].get<std::uint64_t>()));
    } else {
      // Error payloads name their kind under either errorKind or kind; whichever is present is
      // used, so both forms summarise alike.
      std::string line = "error:" + p[p.contains("errorKind") ? "errorKind" : "kind"].get<std::string>();
      if (p.contains("fileRole")) line += ":" + p["fileRole"].get<std::string>();
      out.push_back(line + ":" + p["detail"].get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> without_throttled_progress(const std::vector<std::string>& lines) {
  // Progress lines right after a "verifying" line are the unthrottled per-file totals; keep those.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the line directly after a verifying line is kept. For example, the lines
    // state:verifying:encoder, progress:100, progress:50 keep progress:100 and drop progress:50.
    bool after_verifying = i > 0 && lines[i - 1].starts_with("state:verifying");
    if (lines[i].starts_with("progress:") && !after_verifying) continue;
    out.push_back(lines[i]);
  }
  return out;
}

class FlowTest : public NetTest {
 protected:
  // Each file body is served with range support, so a resumed download gets only the missing tail.
  // Tests later replace one path's script to change its reply.
  FlowTest() {
    serve_catalogue(catalogue.manifest);
    for (const auto& [path, body] : catalogue.bodies) server.script(path, {Reply::ranged(body)});
  }

  void serve_catalogue(const Manifest& manifest) {
    server.script("/models/v1/models.json", {Reply::with_status(200, catalogue_json(manifest))});
  }

  // Called anew for each run, so changes a test makes to config, rules or root before the run are
  // seen by that run.
  DownloadEnvironment env() { return DownloadEnvironment{config, catalogue.rules, state, root, runtime}; }

  std::vector<std::string> run_speech(Status* result = nullptr, const std::string& id = kTinyId) {
    auto environment = env();
    HeadlessDownloadSink sink;
    auto done = download_model_with(environment, sink, id);
    if (result) *result = done;
    // value() throws if the sink has no events to hand over, which fails the test.
    return summary(sink.take().value());
  }

  fs::path model_dir() const { return *root / kTinyId; }

  // The events of a speech download whose three files all pass, without the throttled progress.
  std::vector<std::string> every_file_verified_then_done() const {
    const auto& files = catalogue.model().files;
    // The progress after each verifying line is the running total. With file sizes a, b and c, the
    // totals are a, a+b and a+b+c.
    const std::uint64_t a = files[0].size, b = files[1].size, c = files[2].size;
    return {"state:connecting",       "state:downloading",
            "state:verifying:encoder", "progress:" + std::to_string(a),
            "state:downloading",       "state:verifying:decoder",
            "progress:" + std::to_string(a + b), "state:downloading",
            "state:verifying:tokens",  "progress:" + std::to_string(a + b + c),
            "state:done"};
  }

  TestCatalogue catalogue;
  DownloadConfig config = test_config();
  DownloadState state;
  std::optional<fs::path> root = dir / "models";
};

TEST_F(FlowTest, ASpeechModelFromNothingAnnouncesEveryStepAndInstalls) {
  Status result;
  auto events = run_speech(&result);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(without_throttled_progress(events), every_file_verified_then_done());
  // The first report of a download goes out at once.
  EXPECT_EQ(events[2], "progress:0");
  auto resolved = resolved_model_in(*root, kTinyId);
  ASSERT_TRUE(resolved);
  const auto& files = catalogue.model().files;
  EXPECT_EQ(resolved->total_size, files[0].size + files[1].size + files[2].size);
  EXPECT_EQ(read_file(model_dir() / "tokens.txt"), catalogue.bodies.at(files[2].url));
  EXPECT_EQ(state.speech.snapshots().at(kTinyId).phase, kPhaseDone);

  // Installed: nothing but the catalogue is fetched again.
  auto requests = server.requests().size();
  // An installed model goes straight from connecting to done, with a message instead of any
  // transfer.
  EXPECT_EQ(run_speech(), (std::vector<std::string>{"state:connecting", "state:done:Model already present"}));
  EXPECT_EQ(server.requests().size(), requests + 1);
}

TEST_F(FlowTest, TheHeadlessEntryReturnsTheEventObjects) {
  auto environment = env();
  auto events = download_model_headless_with(environment, std::string(kTinyId));
  ASSERT_TRUE(events) << events.error();
  ASSERT_FALSE(events->empty());
  // Every event object has exactly two keys, event and payload.
  for (const auto& e : *events) EXPECT_EQ(e.size(), 2u);
  EXPECT_EQ(events->front(), (Json{{"event", "model-download://state"},
                                   {"payload", {{"modelId", kTinyId}, {"phase", "connecting"}}}}));
  EXPECT_EQ(events->back()["payload"]["phase"], "done");

  // Removing the folder means the second run cannot find the model installed. It must fetch the
  // decoder, which now answers 404, and the headless entry turns that into its error text.
  fs::remove_all(model_dir());
  server.script(catalogue.model().files[1].url, {Reply::with_status(404)});
  auto failed = download_model_headless_with(environment, std::string(kTinyId));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "network: unexpected status 404");
}

TEST_F(FlowTest, ASecondDownloadIsRefusedWithTheRunningRecord) {
  std::promise<void> encoder_requested;
  const std::string encoder_url = catalogue.model().files[0].url;
  Reply stalled = Reply::ranged(catalogue.bodies.at(encoder_url));
  stalled.stall_head = true;
  server.script(encoder_url, {stalled});
  // The once_flag is shared between copies of the callback, so the promise is set on the first
  // encoder request only; a second set_value would throw.
  server.on_request([&, once = std::make_shared<std::once_flag>()](const testing::SeenRequest& seen) {
    if (seen.path == encoder_url) std::call_once(*once, [&] { encoder_requested.set_value(); });
  });
  std::thread first([&] { run_speech(); });
  // Waiting here ensures the first download holds the running record before the second starts.
  // stall_head keeps it there until release_stalls.
  encoder_requested.get_future().wait();

  auto environment = env();
  HeadlessDownloadSink sink;
  // A different id is refused as well. The error names the running model and its phase, not the
  // one asked for.
  auto refused = download_model_with(environment, sink, std::string("other-model"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "already-in-progress:tiny-model:downloading");
  // The refused call emits the running download's phase and nothing else.
  EXPECT_EQ(summary(sink.take().value()), (std::vector<std::string>{"state:downloading"}));
  // With no id at all, the headless entry meets the same refusal.
  auto headless = download_model_headless_with(environment, std::nullopt);
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error(), "already-in-progress:tiny-model:downloading");

  // Stalls are released before the join, or the first thread would never finish.
  server.release_stalls();
  first.join();
  EXPECT_EQ(state.speech.snapshots().at(kTinyId).phase, kPhaseDone);
}

TEST_F(FlowTest, FailuresEndWithTheErrorEventAndState) {
  Status result;
  // Retry waits shrink to a millisecond, so any retry on the way does not slow the test.
  config.timings.retry_base = std::chrono::milliseconds(1);
  // A cancel raised while the second file streams.
  const std::string decoder_url = catalogue.model().files[1].url;
  server.on_request([&](const testing::SeenRequest& seen) {
    // The flag goes up when the decoder is requested. The encoder is then complete and kept, and
    // no record (.manifest.json) gets written.
    if (seen.path == decoder_url) state.cancel = true;
  });
  auto events = run_speech(&result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled: cancelled");
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"error:cancelled:cancelled", "state:cancelled:cancelled"}));
  EXPECT_TRUE(fs::exists(model_dir() / "encoder.int8.onnx"));
  EXPECT_FALSE(fs::exists(model_dir() / ".manifest.json"));
  EXPECT_EQ(state.speech.snapshots().at(kTinyId).phase, kPhaseCancelled);

  // The next download lowers the flag and resumes from what is there.
  server.on_request(nullptr);
  std::string other = catalogue.bodies.at(decoder_url);
  // Flipping one bit of the first byte keeps the size but changes the digest, so the next run
  // fails when the decoder is verified.
  other[0] ^= 1;
  server.script(decoder_url, {Reply::ranged(other)});
  // Any partial decoder file is removed, so the altered body is fetched from its start instead of
  // appended to old bytes.
  fs::remove(model_dir() / "decoder.int8.onnx.part");
  events = run_speech(&result);
  EXPECT_EQ(result.error(), "sha256: sha256 mismatch for decoder");
  EXPECT_EQ(events.back(), "state:error:sha256 mismatch for decoder");
  // The error event comes just before the final state, and carries the kind, the role and the
  // detail.
  EXPECT_EQ(events[events.size() - 2], "error:sha256:decoder:sha256 mismatch for decoder");
}

TEST_F(FlowTest, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(Manifest&)> change;
    std::string id;
    std::string expected;
  };
  // Each case alters a copy of the catalogue the server returns, while the compiled pins in
  // catalogue.rules stay as they were. Any difference between the two, or an id the compiled side
  // does not list, is refused.
  const std::vector<Case> cases = {
      {"fetched entry without a pinned role", [](Manifest& m) { m.models[0].files.pop_back(); }, kTinyId,
       "manifest: manifest pins do not match compiled pins for tiny-model:tokens"},
      {"fetched entry with a role twice",
       [](Manifest& m) { m.models[0].files.push_back(m.models[0].files[0]); }, kTinyId,
       "manifest: manifest pins do not match compiled pins for tiny-model:encoder"},
      {"fetched entry with no files", [](Manifest& m) { m.models[0].files.clear(); }, kTinyId,
       "manifest: manifest pins do not match compiled pins for tiny-model:encoder"},
      {"fetched entry with a changed digest", [](Manifest& m) { m.models[0].files[1].sha256 = sha256_hex("x"); },
       kTinyId, "manifest: manifest pins do not match compiled pins for tiny-model:decoder"},
      {"model only the fetched catalogue lists",
       [](Manifest& m) {
         // The added model has an id that climbs out of the models root, and no files. It is
         // refused as absent rather than followed.
         m.models.push_back(m.models[0]);
         m.models.back().id = "../escape";
         m.models.back().files.clear();
       },
       "../escape", "manifest: manifest contains no model ../escape"},
      {"model in neither catalogue", [](Manifest&) {}, "absent-model",
       "manifest: manifest contains no model absent-model"},
      {"id with a NUL", [](Manifest&) {}, std::string("tiny\0model", 10),
       "manifest: manifest contains no model " + std::string("tiny\0model", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest fetched = catalogue.manifest;
    c.change(fetched);
    serve_catalogue(fetched);
    Status result;
    auto events = run_speech(&result, c.id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    // The state message is the error text without its kind prefix. For example, manifest: manifest
    // contains no model x becomes state:error:manifest contains no model x.
    EXPECT_EQ(events.back(), "state:error:" + c.expected.substr(std::string("manifest: ").size()));
    // Every refusal comes before the models root is created.
    EXPECT_FALSE(fs::exists(*root));
  }

  serve_catalogue(catalogue.manifest);
  // With no models root, the download still announces connecting first, then fails with an io
  // error.
  root.reset();
  Status result;
  auto events = run_speech(&result);
  EXPECT_EQ(result.error(), "io: models root not initialized");
  EXPECT_EQ(events, (std::vector<std::string>{"state:connecting", "error:io:models root not initialized",
                                              "state:error:models root not initialized"}));
}

TEST_F(FlowTest, AModelWithUnknownDigestsIsRefusedBeforeAnyTransfer) {
  Manifest compiled = catalogue.manifest;
  compiled.models[0].files[1].sha256 = std::string(64, '0');
  // The compiled catalogue now differs from the one the server holds. The refusal follows from the
  // compiled pins alone, before any event or request.
  catalogue.rules.compiled_manifest = [compiled]() -> DownloadResult<Manifest> { return compiled; };
  const std::string refusal = "model tiny-model cannot be downloaded: its file digests are not known to this build";

  Status result;
  EXPECT_EQ(run_speech(&result), std::vector<std::string>{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), refusal);
  auto environment = env();
  auto headless = download_model_headless_with(environment, std::string(kTinyId));
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error(), refusal);

  // Not even the catalogue is fetched.
  EXPECT_EQ(server.requests().size(), 0u);
  // No snapshot is recorded for a model refused this way.
  EXPECT_TRUE(state.speech.snapshots().empty());
  EXPECT_FALSE(fs::exists(*root));
}

TEST_F(FlowTest, AFetchedCatalogueMovesAddressesButNotWhatIsInstalled) {
  Manifest fetched = catalogue.manifest;
  FileEntry& tokens = fetched.models[0].files[2];
  const std::string body = catalogue.bodies.at(tokens.url);
  // The new address has spaces around it. The request count below shows they are trimmed and the
  // new host path is used.
  tokens.url = "  " + server.url("/elsewhere/tokens") + " ";
  // The path and version changes in the fetched catalogue do not take effect: the file keeps its
  // compiled name, and the record keeps its compiled version.
  tokens.path = "renamed.txt";
  fetched.models[0].version = "changed";
  server.script("/elsewhere/tokens", {Reply::ranged(body)});
  serve_catalogue(fetched);
  Status result;
  run_speech(&result);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(server.requests_for("/elsewhere/tokens").size(), 1u);
  EXPECT_TRUE(server.requests_for(catalogue.model().files[2].url).empty());
  EXPECT_EQ(read_file(model_dir() / "tokens.txt"), body);
  EXPECT_FALSE(fs::exists(model_dir() / "renamed.txt"));
  // read_sentinel parses the install record. value() throws if the record cannot be read.
  auto record = read_sentinel(read_file(model_dir() / ".manifest.json")).value();
  EXPECT_EQ(record.version, "1");
  EXPECT_EQ(record.files[2].path, "tokens.txt");
}

class SmartTurnFlowTest : public FlowTest {
 protected:
  std::vector<std::string> run_smart_turn(Status* result = nullptr) {
    auto environment = env();
    HeadlessDownloadSink sink;
    auto done = download_smart_turn_model_with(environment, sink);
    if (result) *result = done;
    return summary(sink.take().value());
  }

  // Smart Turn has a single file, so there is one verifying line and one final total equal to the
  // asset's size. The progress:0 stays in because these tests compare every event.
  std::vector<std::string> downloaded_from_nothing() const {
    const std::string total = std::to_string(catalogue.asset().total_size);
    return {"state:connecting", "state:downloading", "progress:0", "state:verifying:onnx", "progress:" + total,
            "state:done"};
  }
};

TEST_F(SmartTurnFlowTest, DownloadsFromNothingAndThenFindsItPresent) {
  Status result;
  auto events = run_smart_turn(&result);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(events, downloaded_from_nothing());
  // Resolution through the rules succeeds only once the file and its record are in place.
  EXPECT_TRUE(catalogue.rules.resolve_smart_turn(*root));
  EXPECT_FALSE(state.smart_turn_downloading);
  EXPECT_EQ(run_smart_turn(),
            (std::vector<std::string>{"state:connecting", "state:done:Smart Turn model already present"}));
}

TEST_F(SmartTurnFlowTest, AFailureIsKeptUntilTheNextDownload) {
  const std::string url = catalogue.asset().files[0].url;
  // A 200 with a five-byte body ignores the range and is shorter than the asset, so the size check
  // fails for the onnx role.
  server.script(url, {Reply::with_status(200, "short")});
  Status result;
  auto events = run_smart_turn(&result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "size: size mismatch for onnx");
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"error:size:onnx:size mismatch for onnx", "state:failed:size mismatch for onnx"}));
  // The failure is kept in state as kind, role and detail until the next download.
  EXPECT_EQ(state.smart_turn_error(), (SmartTurnFailure{"size", "onnx", "size mismatch for onnx"}));
  EXPECT_FALSE(state.smart_turn_downloading);

  server.script(url, {Reply::ranged(catalogue.bodies.at(url))});
  ASSERT_TRUE(download_smart_turn_headless_with(*std::make_unique<DownloadEnvironment>(env())));
  // A successful download clears the kept failure.
  EXPECT_EQ(state.smart_turn_error(), std::nullopt);
}

TEST_F(FlowTest, FilesInPlaceWithoutARecordAreVerifiedWithoutRequestsAndGetOne) {
  ASSERT_TRUE(run_speech().back() == "state:done");
  // Only the record is removed; every file stays. Without the record the model no longer resolves.
  fs::remove(model_dir() / ".manifest.json");
  ASSERT_FALSE(resolved_model_in(*root, kTinyId));
  const auto requests = server.requests().size();
  Status result;
  auto events = run_speech(&result);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(without_throttled_progress(events), every_file_verified_then_done());
  // All three files pass verification from disk, so only the catalogue is requested.
  EXPECT_EQ(server.requests().size(), requests + 1) << "only the catalogue is fetched";
  EXPECT_TRUE(resolved_model_in(*root, kTinyId));
}

// A directory where the record belongs: its rename fails after every file is in place.
void block_the_install_record(const fs::path& dir) {
  // The inner folder keeps the record's path a directory, so the record file cannot be renamed
  // over it.
  fs::create_directories(dir / ".manifest.json" / "inside");
}

TEST_F(SmartTurnFlowTest, AnInstallRecordThatCannotBeWrittenFailsWithTheStoresText) {
  // The store's own error text passes through unchanged behind the io kind.
  const std::string text = "Is a directory (os error 21)";
  block_the_install_record(model_dir());
  Status result;
  auto events = run_speech(&result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "io: " + text);
  // Speech failures end in phase error; the files written before the record stay.
  EXPECT_EQ(events.back(), "state:error:" + text);
  EXPECT_TRUE(fs::exists(model_dir() / "tokens.txt"));

  block_the_install_record(smart_turn_dir(*root));
  events = run_smart_turn(&result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "io: " + text);
  // Smart Turn failures end in phase failed rather than error.
  EXPECT_EQ(events.back(), "state:failed:" + text);
  // An io failure carries no file role.
  EXPECT_EQ(state.smart_turn_error(), (SmartTurnFailure{"io", std::nullopt, text}));
}

TEST_F(SmartTurnFlowTest, ACancellationWhileStreamingKeepsThePartialFileAndTheFailure) {
  const std::string url = catalogue.asset().files[0].url;
  Reply slow = Reply::ranged(catalogue.bodies.at(url));
  // The body stalls halfway, so the cancel raised at the request is seen while bytes are still
  // due.
  slow.stall_after = catalogue.bodies.at(url).size() / 2;
  server.script(url, {slow});
  server.on_request([&](const testing::SeenRequest& seen) {
    if (seen.path == url) state.smart_turn_cancel = true;
  });
  Status result;
  auto events = run_smart_turn(&result);
  // Stalls are released right after the run, before any assertion can leave the server holding a
  // reply.
  server.release_stalls();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled: cancelled");
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"error:cancelled:cancelled", "state:cancelled:cancelled"}));
  EXPECT_EQ(state.smart_turn_error(), (SmartTurnFailure{"cancelled", std::nullopt, "cancelled"}));
  EXPECT_FALSE(state.smart_turn_downloading);
  const fs::path file = smart_turn_dir(*root) / catalogue.asset().files[0].path;
  // The partial file stays for a later resume, and nothing is moved to the final name.
  EXPECT_TRUE(fs::exists(part_path(smart_turn_dir(*root), catalogue.asset().files[0])));
  EXPECT_FALSE(fs::exists(file));

  // The next download lowers the flag, clears the failure and resumes.
  server.on_request(nullptr);
  server.script(url, {Reply::ranged(catalogue.bodies.at(url))});
  events = run_smart_turn(&result);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(events.back(), "state:done");
  EXPECT_EQ(state.smart_turn_error(), std::nullopt);
  EXPECT_EQ(read_file(file), catalogue.bodies.at(url));
}

TEST_F(SmartTurnFlowTest, AnInstalledFileReplacedBySameSizedBytesIsDownloadedAgain) {
  ASSERT_EQ(run_smart_turn().back(), "state:done");
  const std::string url = catalogue.asset().files[0].url;
  const fs::path file = smart_turn_dir(*root) / catalogue.asset().files[0].path;
  std::string other = catalogue.bodies.at(url);
  // One flipped bit in the middle keeps the size, so only the digest check can reject the file.
  other[other.size() / 2] ^= 1;
  kestro::testing::write_file(file, other);
  ASSERT_FALSE(catalogue.rules.resolve_smart_turn(*root));
  const auto requests = server.requests_for(url).size();
  Status result;
  auto events = run_smart_turn(&result);
  ASSERT_TRUE(result) << result.error();
  // The file in place is verified (and refused) before the download from nothing.
  std::vector<std::string> expected = downloaded_from_nothing();
  // The check of the file in place comes right after downloading, before the fetch's progress:0.
  expected.insert(expected.begin() + 2, "state:verifying:onnx");
  EXPECT_EQ(events, expected);
  EXPECT_EQ(server.requests_for(url).size(), requests + 1);
  EXPECT_EQ(read_file(file), catalogue.bodies.at(url));
  EXPECT_TRUE(catalogue.rules.resolve_smart_turn(*root));
}

TEST_F(SmartTurnFlowTest, ASecondDownloadAtOnceIsRefusedSilently) {
  // Raising the flag by hand acts as a download already running. The refused call emits nothing
  // and leaves the flag set, since the flag is not its own.
  state.smart_turn_downloading = true;
  Status result;
  EXPECT_TRUE(run_smart_turn(&result).empty());
  EXPECT_EQ(result.error(), "already-in-progress");
  EXPECT_TRUE(state.smart_turn_downloading);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kestro::model_download::testing_net

namespace kestro::model_download::testing_net {
namespace {

// A body that does not end: the partial file never grows past the file's size, and the download fails
// there, as a body that ended too long would. The server stops at a few times the file's size, so that
// a download that failed to stop fails here in seconds and leaves the disk as it was.
// Collects the events and tells when one with the phase "waiting" went out.
class WaitWatchingSink final : public DownloadEventSink {
 public:
  void emit_value(std::string_view event, const Json& payload) override {
    inner_.emit_value(event, payload);
    // A second waiting event would make set_value throw, so each sink expects waiting once.
    if (payload.value("phase", "") == "waiting") waiting_.set_value();
  }
  // Gives up after a minute and returns false, so a download that never waits fails the test
  // instead of hanging.
  bool waits() { return waiting_future_.wait_for(std::chrono::minutes(1)) == std::future_status::ready; }
  std::vector<std::string> events() { return summary(inner_.take().value()); }

 private:
  HeadlessDownloadSink inner_;
  std::promise<void> waiting_;
  // Declared after waiting_, so it is initialised from an already constructed promise.
  std::future<void> waiting_future_ = waiting_.get_future();
};

// Behind a download of the same folder in another process (a lock held here stands for it), a download
// says that it waits, in a state of its own, and ends when cancelled, by this process's flag or by a
// request from another process, or goes on once the folder is free.
TEST_F(FlowTest, ADownloadWaitingForAnotherProcessSaysSoAndCanBeCancelled) {
  struct Case {
    const char* name;
    std::function<void(std::optional<DownloadResult<FolderLock>>& held)> act;
    std::vector<std::string> expected;  // without the throttled progress
  };
  const std::vector<std::string> cancelled = {"state:connecting", "state:waiting", "error:cancelled:cancelled",
                                              "state:cancelled:cancelled"};
  std::vector<std::string> let_in = every_file_verified_then_done();
  // When let in, the usual events appear, with waiting right after connecting.
  let_in.insert(let_in.begin() + 1, "state:waiting");
  const std::vector<Case> cases = {
      {"cancelled here", [&](auto&) { state.cancel = true; }, cancelled},
      {"cancelled by another process",
       [&](auto&) { ASSERT_TRUE(request_cancel(*root / kSpeechCancelRequestFileName)); }, cancelled},
      {"let in", [](auto& held) { held.reset(); }, let_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> no_cancel{false};
    // The lock is taken here under a flag that never cancels, so the download on the other thread
    // finds the folder held.
    std::optional<DownloadResult<FolderLock>> held(lock_model_folder(model_dir(), no_cancel));
    ASSERT_TRUE(*held);
    WaitWatchingSink sink;
    auto environment = env();
    ::testing::internal::CaptureStderr();
    // The download runs on its own thread because it blocks on the lock until a case acts.
    auto done = std::async(std::launch::async, [&] { return download_model_with(environment, sink, std::string(kTinyId)); });
    const bool waits = sink.waits();
    if (waits) {
      EXPECT_EQ(state.speech.snapshots().at(kTinyId).phase, kPhaseWaiting);
      // Even after announcing waiting, the download must still be blocked 200 ms later.
      EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
      c.act(held);
    } else {
      // If waiting never came, the lock is dropped so done.get cannot hang. The assertion below
      // then fails the case.
      held.reset();
    }
    const Status result = done.get();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(waits);
    EXPECT_EQ(without_throttled_progress(sink.events()), c.expected);
    // Only the let-in case, whose events end in done, may succeed.
    EXPECT_EQ(static_cast<bool>(result), c.expected.back() == "state:done") << (result ? "" : result.error());
  }
  // The let-in case leaves the model installed.
  EXPECT_TRUE(resolved_model_in(*root, kTinyId));
}

TEST_F(SmartTurnFlowTest, ADownloadWaitingForAnotherProcessSaysSoAndCanBeCancelledFromThere) {
  std::atomic<bool> no_cancel{false};
  auto held = lock_model_folder(smart_turn_dir(*root), no_cancel);
  ASSERT_TRUE(held);
  WaitWatchingSink sink;
  auto environment = env();
  ::testing::internal::CaptureStderr();
  auto done = std::async(std::launch::async, [&] { return download_smart_turn_model_with(environment, sink); });
  const bool waits = sink.waits();
  // The cancel arrives through the request file in the models root, as another process would send
  // it.
  if (waits) ASSERT_TRUE(request_cancel(*root / kSmartTurnCancelRequestFileName));
  const Status result = done.get();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(waits);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled: cancelled");
  EXPECT_EQ(sink.events(), (std::vector<std::string>{"state:connecting", "state:waiting", "error:cancelled:cancelled",
                                                     "state:cancelled:cancelled"}));
  EXPECT_EQ(state.smart_turn_error(), (SmartTurnFailure{"cancelled", std::nullopt, "cancelled"}));
}

TEST_F(FlowTest, AnEndlessBodyStopsAtTheFilesSize) {
  const FileEntry& encoder = catalogue.model().files[0];
  // The server repeats a 16 KiB pattern and stops only at four times the file's size plus 16 KiB.
  // The download must stop well before that, at the file's size.
  server.script(encoder.url, {Reply::endless_body(pattern_bytes(16 * 1024, 9), 4 * encoder.size + 16 * 1024)});
  Status result;
  auto events = run_speech(&result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "size: size mismatch for encoder");
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"error:size:encoder:size mismatch for encoder",
                                      "state:error:size mismatch for encoder"}));
  // An overlong body may fail before verification begins, so at most one verifying line appears.
  EXPECT_LE(std::count(events.begin(), events.end(), "state:verifying:encoder"), 1);
  for (const auto& line : events) {
    // substr(9) skips the progress: prefix. No report may pass the file's size.
    if (line.starts_with("progress:")) EXPECT_LE(std::stoull(line.substr(9)), encoder.size) << line;
  }
  EXPECT_FALSE(fs::exists(part_path(model_dir(), encoder)));
  EXPECT_FALSE(fs::exists(model_dir() / encoder.path));
  // A size failure removes the partial file and is not retried.
  EXPECT_EQ(server.requests_for(encoder.url).size(), 1u) << "not retried";
}

// A file put in place by hand that fails its check: it is verified in the open, named on standard error
// with the reason, and the failure of the download that follows says that it was removed.
TEST_F(FlowTest, AFileInPlaceThatFailsItsCheckIsNamedAndTheFailureSaysItWasRemoved) {
  const FileEntry& encoder = catalogue.model().files[0];
  const fs::path in_place = model_dir() / encoder.path;
  struct Case {
    const char* name;
    std::function<void()> put;
    std::string line;
    std::string note;
    bool verified;
  };
  const std::vector<Case> cases = {
      {"zeros of the pinned size", [&] { kestro::testing::write_file(in_place, std::string(encoder.size, '\0')); },
       " has the digest " + sha256_hex(std::string(encoder.size, '\0')) + " where " + encoder.sha256 + " is pinned",
       "did not match its pinned digest", true},
      {"one byte short", [&] { kestro::testing::write_file(in_place, std::string(encoder.size - 1, 'x')); },
       " has " + std::to_string(encoder.size - 1) + " bytes where " + std::to_string(encoder.size) + " are pinned",
       "was not its pinned size", false},
      {"a folder", [&] { fs::create_directories(in_place); }, " is not a regular file", "was not a regular file",
       false},
  };
  // The encoder's address answers 404 in every case. The download then fails after the file in
  // place is removed, and its error carries the removal note.
  server.script(encoder.url, {Reply::with_status(404)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(model_dir());
    fs::create_directories(model_dir());
    c.put();
    ::testing::internal::CaptureStderr();
    Status result;
    auto events = run_speech(&result);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string note = "; the " + encoder.path + " in place " + c.note + " and was removed";
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "network: unexpected status 404" + note);
    std::vector<std::string> expected = {"state:connecting", "state:downloading"};
    // Only a file of the pinned size is hashed, so only the zeros case shows verifying.
    if (c.verified) expected.push_back("state:verifying:encoder");
    expected.push_back("error:network:unexpected status 404" + note);
    expected.push_back("state:error:unexpected status 404" + note);
    EXPECT_EQ(events, expected);
    // Standard error names the full path of the file, the reason, and the removal.
    EXPECT_NE(err.find("model download: " + in_place.string() + c.line + "; removed it\n"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(in_place));
  }
}

TEST_F(FlowTest, WithoutAnIdTheDefaultModelIsRequested) {
  auto environment = env();
  HeadlessDownloadSink sink;
  auto result = download_model_with(environment, sink, std::nullopt);
  ASSERT_FALSE(result);
  // The default id is absent from the test catalogue, so the error shows which id was asked for.
  EXPECT_EQ(result.error(), "manifest: manifest contains no model parakeet-tdt-0.6b-v3-int8");
  // A snapshot is recorded under the default id even though the download fails.
  EXPECT_TRUE(state.speech.snapshots().contains("parakeet-tdt-0.6b-v3-int8"));
}

TEST(AppEventSinkTest, DeliversCompactSortedPayloadsToEveryWindow) {
  app::HeadlessApp app({});
  auto windows = std::make_shared<app::RecordingEventSink>();
  app.add_event_sink(windows);
  AppEventSink sink(app);
  // The payload is delivered compact, with its keys in sorted order: message, modelId, phase.
  raw_emit_state(sink, "m", "verifying", std::string("encoder"));
  EXPECT_EQ(windows->events(), (std::vector<app::RecordingEventSink::Event>{
                                   {"model-download://state", R"({"message":"encoder","modelId":"m","phase":"verifying"})"}}));
}

}  // namespace
}  // namespace kestro::model_download::testing_net

// Downloads in a build that names no model server: every file comes from its repository on the model
// hub, whose file requests redirect to a content host, and no catalogue is asked for.

#include <filesystem>

#include "model_download/smart_turn_download.hpp"
#include "model_download/speech_download.hpp"
#include "model_download/store.hpp"
#include "net_fixture.hpp"
#include "support/model_hub.hpp"

namespace kestro::model_download::testing_net {
namespace {

namespace fs = std::filesystem;
using kestro::testing::HubFile;
using kestro::testing::ModelHub;
using kestro::testing::read_file;
using kestro::testing::Reply;
using kestro::testing::write_file;

constexpr const char* kHubModelId = "tiny-hub-model";
constexpr const char* kHubRepo = "someone/tiny-hub-model-onnx";
constexpr const char* kHubRevision = "0123456789abcdef0123456789abcdef01234567";

// Each body has its own size and pattern, so the bytes of one file cannot pass for another's.
const std::string kEncoder = pattern_bytes(700 * 1024, 11);
const std::string kDecoder = pattern_bytes(90 * 1024, 12);
const std::string kTokens = pattern_bytes(3000, 13);
const std::string kSmartTurn = pattern_bytes(200 * 1024, 14);

// The entry carries no files of its own; its three files are handed to publish_entry beside it.
CatalogueEntry speech_entry() {
  CatalogueEntry entry;
  entry.id = kHubModelId;
  entry.version = "1";
  entry.format = "sherpa-onnx-offline-transducer";
  entry.model_type = "nemo_transducer";
  entry.features = {16000, 80, "per_feature"};
  entry.languages = "en de";
  entry.license = "CC-BY-4.0";
  entry.repo = kHubRepo;
  entry.revision = kHubRevision;
  entry.upstream = "someone/tiny";
  entry.modifications = "None.";
  return entry;
}

CatalogueEntry smart_turn_entry() {
  CatalogueEntry entry;
  entry.kind = kSmartTurnKind;
  entry.id = kSmartTurnId;
  entry.version = "3.2";
  entry.format = kSmartTurnFormat;
  entry.languages = "en";
  entry.license = "BSD-2-Clause";
  entry.repo = kSmartTurnRepo;
  entry.revision = kSmartTurnRevision;
  entry.upstream = kSmartTurnRepo;
  entry.modifications = "None.";
  return entry;
}

// The tiny speech model and the Smart Turn model published on a hub of their own, and the catalogue
// made for that hub.
struct PublishedHub {
  // hub is declared before entries and rules, so it is built first and can be published to. rules
  // come last, from the published entries and the hub's origin.
  explicit PublishedHub(const testing::TestCa& ca)
      : hub(ca),
        entries{testing::publish_entry(hub, speech_entry(),
                                       {{"encoder", "encoder.int8.onnx", kEncoder},
                                        {"decoder", "decoder.int8.onnx", kDecoder},
                                        {"tokens", "tokens.txt", kTokens}}),
                testing::publish_entry(hub, smart_turn_entry(), {{kSmartTurnRole, kSmartTurnFileName, kSmartTurn}})},
        rules(testing::hub_catalogue_rules(entries, hub.origin())) {}

  ModelHub hub;
  std::vector<CatalogueEntry> entries;
  CatalogueRules rules;
};

// The path a file of the tiny model has on the hub, at its repository and revision.
std::string resolve_path(const std::string& path) { return ModelHub::resolve_path(kHubRepo, kHubRevision, path); }

class HubTest : public NetTest {
 protected:
  HubTest() {
    // The build names no model server: no base URL, no catalogue URL.
    config.model_base_url = "";
    config.catalogue_url = "";
  }

  DownloadEnvironment env() { return DownloadEnvironment{config, published->rules, state, root, runtime}; }
  ModelHub& hub() { return published->hub; }

  Status download_speech() {
    auto environment = env();
    HeadlessDownloadSink sink;
    return download_model_with(environment, sink, std::string(kHubModelId));
  }

  std::vector<std::string> paths_seen(const testing::HttpsTestServer& server) const {
    std::vector<std::string> out;
    for (const auto& seen : server.requests()) out.push_back(seen.path);
    return out;
  }

  fs::path model_dir() const { return *root / kHubModelId; }

  // Held by pointer so a test can replace the whole hub, with its scripts and request logs,
  // between cases.
  std::unique_ptr<PublishedHub> published = std::make_unique<PublishedHub>(ca());
  DownloadConfig config = test_config();
  DownloadState state;
  std::optional<fs::path> root = dir / "models";
};

TEST_F(HubTest, TheCatalogueBuiltForTheHubAddressesEveryFileAtItsRepositoryAndRevision) {
  auto manifest = published->rules.compiled_manifest();
  ASSERT_TRUE(manifest) << manifest.error().display();
  // The speech entry becomes the one model, and the Smart Turn entry the one asset.
  ASSERT_EQ(manifest->models.size(), 1u);
  ASSERT_EQ(manifest->assets.size(), 1u);
  std::vector<std::string> urls;
  for (const auto& file : manifest->models[0].files) urls.push_back(file.url);
  urls.push_back(manifest->assets[0].files[0].url);
  const std::string hub_origin = hub().origin();
  // Every address joins the hub's origin to the file's path at the pinned repository and revision.
  EXPECT_EQ(urls, (std::vector<std::string>{
                      hub_origin + resolve_path("encoder.int8.onnx"), hub_origin + resolve_path("decoder.int8.onnx"),
                      hub_origin + resolve_path("tokens.txt"),
                      hub_origin + ModelHub::resolve_path(kSmartTurnRepo, kSmartTurnRevision, kSmartTurnFileName)}));
}

TEST_F(HubTest, AWholeSpeechModelAndTheSmartTurnModelComeFromTheHubThroughItsRedirects) {
  Status done = download_speech();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(resolved_model_in(*root, kHubModelId));
  EXPECT_EQ(read_file(model_dir() / "encoder.int8.onnx"), kEncoder);
  EXPECT_EQ(read_file(model_dir() / "decoder.int8.onnx"), kDecoder);
  EXPECT_EQ(read_file(model_dir() / "tokens.txt"), kTokens);

  auto environment = env();
  HeadlessDownloadSink sink;
  Status smart_turn = download_smart_turn_model_with(environment, sink);
  ASSERT_TRUE(smart_turn) << smart_turn.error();
  auto resolved = published->rules.resolve_smart_turn(*root);
  ASSERT_TRUE(resolved) << resolved.error().display();
  EXPECT_EQ(read_file(resolved->onnx_path), kSmartTurn);

  // One request per file on the hub, and none for a catalogue; every byte from the content host.
  EXPECT_EQ(paths_seen(hub().hub()), (std::vector<std::string>{
                             resolve_path("encoder.int8.onnx"), resolve_path("decoder.int8.onnx"),
                             resolve_path("tokens.txt"),
                             ModelHub::resolve_path(kSmartTurnRepo, kSmartTurnRevision, kSmartTurnFileName)}));
  // The content host is asked once per file, in the order of the downloads, after each hub
  // redirect.
  EXPECT_EQ(paths_seen(hub().content()), (std::vector<std::string>{"/blobs/1", "/blobs/2", "/blobs/3", "/blobs/4"}));
}

TEST_F(HubTest, APartialFileResumesAcrossTheRedirect) {
  const std::size_t half = kEncoder.size() / 2;
  fs::create_directories(model_dir());
  // A partial file holding the first half, under the final name plus .part.
  write_file(model_dir() / "encoder.int8.onnx.part", kEncoder.substr(0, half));
  Status done = download_speech();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(model_dir() / "encoder.int8.onnx"), kEncoder);
  EXPECT_FALSE(fs::exists(model_dir() / "encoder.int8.onnx.part"));
  // The range goes to the hub and, after its redirect, to the content host, which answers with the rest.
  const std::string range = "bytes=" + std::to_string(half) + "-";
  ASSERT_FALSE(hub().hub().requests_for(resolve_path("encoder.int8.onnx")).empty());
  // The first hub request for the encoder already carries the resume range.
  EXPECT_EQ(hub().hub().requests_for(resolve_path("encoder.int8.onnx")).front().range, range);
  auto content = hub().content().requests_for("/blobs/1");
  ASSERT_EQ(content.size(), 1u);
  // The redirect keeps the Range header, and the content host is asked exactly once.
  EXPECT_EQ(content.front().range, range);
}

TEST_F(HubTest, FilesPutInPlaceByHandAreVerifiedAndRecordedWithoutAnyRequest) {
  fs::create_directories(model_dir());
  write_file(model_dir() / "encoder.int8.onnx", kEncoder);
  write_file(model_dir() / "decoder.int8.onnx", kDecoder);
  write_file(model_dir() / "tokens.txt", kTokens);
  Status done = download_speech();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(resolved_model_in(*root, kHubModelId));
  EXPECT_TRUE(fs::exists(model_dir() / ".manifest.json"));
  // All three files pass verification from disk, so neither host sees a request.
  EXPECT_TRUE(hub().hub().requests().empty());
  EXPECT_TRUE(hub().content().requests().empty());
}

TEST_F(HubTest, WhatTheHubCannotBeTrustedWithIsRefused) {
  const std::string encoder = resolve_path("encoder.int8.onnx");
  std::string changed = kEncoder;
  // Changing one byte a third of the way in keeps the size, so only the digest catches it.
  changed[changed.size() / 3] = static_cast<char>(changed[changed.size() / 3] ^ 1);
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string error;
    bool content_reached;
  };
  const std::vector<Case> cases = {
      {"a redirect to plain http",
       [&] {
         Reply moved = Reply::with_status(302);
         // The redirect points at the content host's real port, but over plain http.
         moved.location = "http://127.0.0.1:" + std::to_string(hub().content().port()) + "/blobs/1";
         hub().hub().script(encoder, {moved});
       },
       "network: refused a redirect to an address that is not https", false},
      {"a redirect to another scheme",
       [&] {
         Reply moved = Reply::with_status(302);
         moved.location = "ftp://127.0.0.1/blobs/1";
         hub().hub().script(encoder, {moved});
       },
       "network: refused a redirect to an address that is not https", false},
      {"redirects without end",
       [&] {
         Reply moved = Reply::with_status(302);
         // The hub redirects the file to its own address, so the chain never ends and the client's
         // redirect limit ends the download.
         moved.location = hub().origin() + encoder;
         hub().hub().script(encoder, {moved});
       },
       "network: Maximum (5) redirects followed", false},
      {"one wrong byte", [&] { hub().content().script("/blobs/1", {Reply::ranged(changed)}); },
       "sha256: sha256 mismatch for encoder", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh hub per case drops the scripts and requests of the case before.
    published = std::make_unique<PublishedHub>(ca());
    fs::remove_all(*root);
    c.serve();
    Status done = download_speech();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    // Only the wrong-byte case reaches the content host; the other three are refused at the hub's
    // redirect.
    EXPECT_EQ(!hub().content().requests().empty(), c.content_reached);
    // Whatever the failure, neither the file nor its partial file remains, and the model does not
    // resolve.
    EXPECT_FALSE(fs::exists(model_dir() / "encoder.int8.onnx"));
    EXPECT_FALSE(fs::exists(model_dir() / "encoder.int8.onnx.part"));
    EXPECT_FALSE(resolved_model_in(*root, kHubModelId));
  }
}

}  // namespace
}  // namespace kestro::model_download::testing_net

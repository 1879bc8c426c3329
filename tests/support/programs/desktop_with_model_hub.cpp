// The real desktop application in a build that names no model server, with the model hub it downloads
// from on loopback (in this process, on its own threads): the compiled catalogue is replaced by one laid
// out the same way whose speech model "parakeet-tdt-0.6b-v3-int8" is the generated transducer, and the
// embedded web roots by the test CA that the hub's certificates come from. The hub prints every request
// it answers ("model hub: <host> <path> [<range>]"). Its headless host is the real one.
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/paths.hpp"
#include "headless/host.hpp"
#include "lib/run.hpp"
#include "model_download/download_environment.hpp"
#include "support/model_hub.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace md = kestro::model_download;
using kestro::testing::HubFile;

constexpr const char* kSpeechModelId = "parakeet-tdt-0.6b-v3-int8";

md::CatalogueEntry compiled_entry(const std::string& id) {
  for (const auto& entry : md::compiled_catalogue_entries()) {
    if (entry.id == id) return entry;
  }
  return {};
}

void log_requests(kestro::testing::HttpsTestServer& server, const char* host) {
  server.on_request([host](const kestro::testing::SeenRequest& seen) {
    std::fprintf(stderr, "model hub: %s %s %s\n", host, seen.path.c_str(), seen.range.value_or("").c_str());
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (kestro::lib::process_mode(argc, argv) == kestro::lib::ProcessMode::HeadlessHost) return kestro::headless::main();
  // Both serve until the process ends, which it does from inside the application's loop.
  auto& ca = *new kestro::testing::TestCa;
  auto& hub = *new kestro::testing::ModelHub(ca);
  log_requests(hub.hub(), "hub");
  log_requests(hub.content(), "content");

  const auto generated = kestro::testing::fixture_dir() / "nemo_tdt";
  std::vector<HubFile> files;
  for (const auto& file : compiled_entry(kSpeechModelId).files) {
    const std::string name = file.role == "tokens" ? "tokens.txt" : file.role + ".onnx";
    files.push_back({file.role, file.path, kestro::testing::read_file(generated / name)});
  }
  const std::vector<md::CatalogueEntry> entries = {
      kestro::testing::publish_entry(hub, compiled_entry(kSpeechModelId), files)};

  md::DownloadConfig config;
  config.trusted_roots_pem = ca.ca_pem();
  md::replace_process_download_sources(config, kestro::testing::hub_catalogue_rules(entries, hub.origin()));
  return kestro::lib::run_app(false, std::vector<std::string>(argv, argv + argc));
}

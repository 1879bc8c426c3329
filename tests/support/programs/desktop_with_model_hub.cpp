// The real desktop application and its real headless host in a build that names no model server,
// downloading from a model hub on loopback: the compiled catalogue is replaced by one laid out the same
// way (`hub_model_sources`), and the embedded web roots by the test CA that the hub's certificates come
// from. Both are given to the application through its options.
//
// Without KESTRO_TEST_HUB_ORIGIN the desktop application serves that hub itself (in this process, on its
// own threads) and prints every request it answers ("model hub: <host> <path> [<range>]"). With it, both
// modes download from the hub at that origin, whose certificates come from the CA in the PEM file that
// KESTRO_TEST_HUB_CA_FILE names (a test's hub, publishing the same files); without that file the origin
// is an address that must never be reached (no certificate of it would be trusted).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "headless/host.hpp"
#include "lib/run.hpp"
#include "support/hub_model_sources.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace md = kestro::model_download;
namespace testing = kestro::testing;

void log_requests(testing::HttpsTestServer& server, const char* host) {
  server.on_request([host](const testing::SeenRequest& seen) {
    std::fprintf(stderr, "model hub: %s %s %s\n", host, seen.path.c_str(), seen.range.value_or("").c_str());
  });
}

const char* env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The hub of another process, or one served here that lives until the process ends (which it does from
// inside the application's loop).
md::DownloadSources sources() {
  if (const char* origin = env_text("KESTRO_TEST_HUB_ORIGIN")) {
    const char* ca_file = env_text("KESTRO_TEST_HUB_CA_FILE");
    const std::string ca_pem = ca_file != nullptr ? testing::read_file(ca_file) : (new testing::TestCa)->ca_pem();
    return testing::hub_model_sources(origin, ca_pem, nullptr);
  }
  auto& ca = *new testing::TestCa;
  auto& hub = *new testing::ModelHub(ca);
  log_requests(hub.hub(), "hub");
  log_requests(hub.content(), "content");
  return testing::hub_model_sources(hub.origin(), ca.ca_pem(), &hub);
}

}  // namespace

int main(int argc, char** argv) {
  if (kestro::lib::process_mode(argc, argv) == kestro::lib::ProcessMode::HeadlessHost) {
    return kestro::headless::main(sources());
  }
  return kestro::lib::run_app(false, std::vector<std::string>(argv, argv + argc), {.model_downloads = sources()});
}

// The real desktop application, with the update feed's compiled settings replaced by a loopback feed, for
// the end-to-end update test (run as an installed bundle's `kestro`). Its headless host is the real one.
//
//   kestro FEED_ORIGIN CA_PEM_FILE PUBKEY_FILE
#include <cstdio>
#include <string>
#include <vector>

#include "headless/host.hpp"
#include "lib/run.hpp"
#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
  if (kestro::lib::process_mode(argc, argv) == kestro::lib::ProcessMode::HeadlessHost) return kestro::headless::main();
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FEED_ORIGIN CA_PEM_FILE PUBKEY_FILE\n", argv[0]);
    return 2;
  }
  kestro::updater::UpdaterConfig feed;
  feed.endpoint = std::string(argv[1]) + kestro::updater::kFeedPathTemplate;
  feed.product_host = "127.0.0.1";
  feed.trusted_ca_pem = kestro::testing::read_file(argv[2]);
  feed.pubkey = kestro::testing::read_file(argv[3]);
  return kestro::lib::run_app(false, std::vector<std::string>(argv, argv + argc), {.update_feed = feed});
}

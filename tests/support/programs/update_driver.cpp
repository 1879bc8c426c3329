// Stands in for the desktop application in the updater's bundle tests, run as a bundle's `kestro`: a
// settings owner with the updater (feed, test CA and public key from its arguments) whose restart executes
// the installed bundle's `kestro` with these same arguments. Prints "ready" once it serves, and ends when
// standard input ends. Its headless host is the real one (the bundle script asks it for its version).
//
//   kestro CONFIG_DIR FEED_ORIGIN CA_PEM_FILE PUBKEY_FILE
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "headless/host.hpp"
#include "lib/run.hpp"
#include "support/temp_dir.hpp"
#include "support/test_owner.hpp"
#include "updater/triggers.hpp"

int main(int argc, char** argv) {
  if (kestro::lib::process_mode(argc, argv) == kestro::lib::ProcessMode::HeadlessHost) return kestro::headless::main();
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s CONFIG_DIR FEED_ORIGIN CA_PEM_FILE PUBKEY_FILE\n", argv[0]);
    return 2;
  }
  kestro::testing::TestOwnerUpdater updater;
  updater.config.endpoint = std::string(argv[2]) + kestro::updater::kFeedPathTemplate;
  updater.config.product_host = "127.0.0.1";
  updater.config.trusted_ca_pem = kestro::testing::read_file(argv[3]);
  updater.config.pubkey = kestro::testing::read_file(argv[4]);
  updater.arguments.assign(argv, argv + argc);
  updater.exec_on_restart = true;
  auto owner = kestro::testing::TestOwner::start(argv[1], std::move(updater));
  if (!owner) {
    std::fprintf(stderr, "start owner: %s\n", owner.error().c_str());
    return 1;
  }
  kestro::updater::spawn_launch_check((*owner)->app());
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

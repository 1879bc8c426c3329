// A settings owner process for the reliability script: serves the owner socket of the configuration
// directory given as the only argument until standard input ends, then prints the number of connection
// threads still running.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "support/test_owner.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONFIG_DIR\n", argv[0]);
    return 2;
  }
  auto owner = kestro::testing::TestOwner::start(argv[1]);
  if (!owner) {
    std::fprintf(stderr, "start owner: %s\n", owner.error().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  // Connection threads end by themselves once their client is answered.
  for (int i = 0; i < 500 && (*owner)->server().active_connections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (*owner)->app().drain_main_thread();
  std::printf("connections=%zu\n", (*owner)->server().active_connections());
  return 0;
}

#include <cstdio>
#include <cstring>

#include "headless/host.hpp"

namespace {

constexpr const char kHeadlessSwitch[] = "--kestro-headless-native-host";

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument decides the mode, compared byte for byte.
  if (argc > 1 && std::strcmp(argv[1], kHeadlessSwitch) == 0) return kestro::headless::main();
  std::fprintf(stderr, "kestro: the desktop application is not part of this build yet\n");
  return 1;
}

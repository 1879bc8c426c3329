// Stands in for a headless host whose command runs long: started as the host is
// (`--kestro-headless-native-host` first), it looks for the settings owner in KESTRO_CONFIG_DIR as the
// host does and, finding none, holds the owner lock as the host does while it runs a command itself. It
// prints "held" once it holds the lock and lets go when its standard input ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "settings_sync/client.hpp"

int main(int argc, char** argv) {
  using namespace kestro::settings_sync;
  const char* dir = std::getenv("KESTRO_CONFIG_DIR");
  if (argc < 2 || std::string(argv[1]) != "--kestro-headless-native-host" || !dir) return 2;
  auto route = route_or_acquire(dir, NativeRequest{"list_input_devices", kestro::Json::object(), ""});
  if (!route || !std::holds_alternative<Acquired>(*route)) {
    std::fprintf(stderr, "the lock was not taken: %s\n", route ? "an owner answered" : route.error().c_str());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char ignored[64];
  while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
  return 0;
}

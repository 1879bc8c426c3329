// Installs a generated speech model into a models folder, for tests that drive the built application:
//   kestro_test_install_model <models root> transducer|whisper <model id>
#include <cstdio>
#include <exception>
#include <string>

#include "support/installed_model.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <models root> transducer|whisper <model id>\n", argv[0]);
    return 2;
  }
  const std::string family = argv[2];
  if (family != "transducer" && family != "whisper") {
    std::fprintf(stderr, "unknown model family '%s'\n", argv[2]);
    return 2;
  }
  try {
    kestro::testing::install_generated_speech_model(
        argv[1], family == "transducer" ? kestro::testing::GeneratedFamily::Transducer : kestro::testing::GeneratedFamily::Whisper,
        argv[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

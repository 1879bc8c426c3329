/*
 * Supplies the shared pieces for the download tests. sha256_hex and pattern_bytes make repeatable
 * bodies and their digests, and file_for turns a body into a catalogue FileEntry whose digest and
 * size match it. NetTest points a DownloadConfig at its own server, trusts only the test CA's PEM
 * and sets short time limits. Call test_config only once the fixture is built, because it reads
 * the server's origin and URLs.
 */
#pragma once
// A loopback HTTPS server trusted through a test CA, a scratch folder and a download context with short
// time limits, shared by the download tests.

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/task_runtime.hpp"
#include "model_download/download.hpp"
#include "support/https_server.hpp"
#include "support/model_hub.hpp"
#include "support/temp_dir.hpp"

namespace kestro::model_download::testing_net {

inline std::string sha256_hex(std::string_view bytes) { return testing::sha256_of(bytes); }

// Deterministic bytes of a given length.
inline std::string pattern_bytes(std::size_t length, unsigned seed = 1) {
  std::string out(length, '\0');
  // Mixing the seed in first gives each seed its own sequence; seed 0 starts from state 1.
  // Unsigned overflow wraps, so the output is the same on every run.
  unsigned state = seed * 2654435761u + 1;
  for (auto& byte : out) {
    state = state * 1103515245u + 12345u;
    // Shifting by 24 keeps the state's high bits, and the cast to char keeps the low eight of
    // those, so each byte comes from the upper part of the state.
    byte = static_cast<char>(state >> 24);
  }
  return out;
}

inline FileEntry file_for(const std::string& role, const std::string& path, const std::string& body) {
  // The URL is "/models/x/" plus the path, and the size is the body's length, so an entry built
  // from a body always agrees with the bytes served for it.
  return FileEntry{role, path, "/models/x/" + path, sha256_hex(body), body.size()};
}

class NetTest : public ::testing::Test {
 protected:
  static testing::TestCa& ca() {
    // A function-local static means one CA for the whole test binary, made on the first call, and
    // the server member below calls this while it is being initialised.
    static testing::TestCa instance;
    return instance;
  }

  DownloadConfig test_config() const {
    DownloadConfig config;
    config.model_base_url = server.origin();
    config.catalogue_url = server.url("/models/v1/models.json");
    config.trusted_roots_pem = ca().ca_pem();
    config.connect_timeout = std::chrono::seconds(5);
    config.catalogue_response_timeout = std::chrono::seconds(1);
    config.catalogue_body_timeout = std::chrono::seconds(1);
    config.timings = DownloadTimings{std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(20),
                                     std::chrono::milliseconds(1)};
    return config;
  }

  // Declared before the other members, so it is built first, and its origin and URLs stay fixed
  // for the test's lifetime.
  testing::HttpsTestServer server{ca()};
  testing::TempDir dir;
  app::TaskRuntime runtime{2, 2};
  std::atomic<bool> cancel{false};
};

}  // namespace kestro::model_download::testing_net

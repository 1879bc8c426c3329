// Downloads a 256 MiB file from the loopback HTTPS server with the download engine and with `curl -o`
// in the same run, and prints the throughput ratio (target: at least 0.9 of curl's).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/task_runtime.hpp"
#include "model_download/download.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestro;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// 256 MiB is 268,435,456 bytes; the same constant is the engine file's expected size, the size
// each engine round must leave on disk, and the MiB figure the throughput is divided from.
constexpr std::size_t kSize = 256u * 1024 * 1024;
// Each side runs this many rounds and keeps only its fastest, so one disturbed round does not
// decide the ratio.
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds one client that trusts the test CA and runs the engine's single-attempt download of
// `/big` into `engine.part` each round, returning the fastest round's seconds.
double best_engine_seconds(const testing::HttpsTestServer& server, const std::string& ca_pem, const fs::path& dir) {
  model_download::DownloadConfig config;
  config.trusted_roots_pem = ca_pem;
  auto client = model_download::HttpClient::create(config).value();
  app::TaskRuntime runtime(1, 1);
  std::atomic<bool> cancel{false};
  model_download::FileDownloadContext context{client, runtime, cancel, config.timings};
  const model_download::FileEntry file{"encoder", "engine", "/big", "", kSize};
  // Starts far above any real round, so the first round's time always replaces it.
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path partial = dir / "engine.part";
    // Deleting the partial file first means no round finds the previous round's bytes on disk.
    fs::remove(partial);
    auto start = Clock::now();
    auto done = model_download::try_download_once(context, server.url("/big"), file, partial, 0, [](std::uint64_t) {});
    double took = seconds_since(start);
    // A download that reports success but leaves a file of another size also ends the run,
    // labelled "short file".
    if (!done || fs::file_size(partial) != kSize) {
      std::fprintf(stderr, "engine download failed: %s\n", done ? "short file" : done.error().display().c_str());
      std::exit(1);
    }
    best = std::min(best, took);
  }
  return best;
}

// The paths and URL are wrapped in single quotes for the shell; `--fail` turns an HTTP error
// status into a nonzero exit, which ends the run.
double best_curl_seconds(const testing::HttpsTestServer& server, const fs::path& ca_file, const fs::path& dir) {
  const std::string command = "curl -sS --fail --cacert '" + ca_file.string() + "' -o '" + (dir / "curl.out").string() +
                              "' '" + server.url("/big") + "'";
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    // The timing includes starting the shell and curl itself, not only the transfer.
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      std::exit(1);
    }
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int main() {
  testing::TestCa ca;
  testing::HttpsTestServer server(ca);
  std::string body(kSize, '\0');
  // Sets one byte per 4 KiB block to the block's index, truncated to a char; for example, offset
  // 8192 gets 2, and every other byte stays zero.
  for (std::size_t i = 0; i < kSize; i += 4096) body[i] = static_cast<char>(i >> 12);
  std::vector<testing::Reply> replies;
  replies.push_back(testing::Reply::ranged(std::move(body)));
  server.script("/big", std::move(replies));

  testing::TempDir dir;
  testing::write_file(dir / "ca.pem", ca.ca_pem());
  // curl runs all its rounds before the engine, and both write into the same temporary folder.
  const double curl = best_curl_seconds(server, dir / "ca.pem", dir.path());
  const double engine = best_engine_seconds(server, ca.ca_pem(), dir.path());
  const double mib = static_cast<double>(kSize) / (1024 * 1024);
  std::printf("download 256 MiB over loopback HTTPS (best of %d)\n", kRounds);
  std::printf("  curl -o : %.3f s  %.1f MiB/s\n", curl, mib / curl);
  std::printf("  engine  : %.3f s  %.1f MiB/s\n", engine, mib / engine);
  // Both sides move the same bytes, so curl's time over the engine's is the engine's throughput as
  // a share of curl's; for example, 0.50 s against 0.55 s gives 0.909.
  std::printf("  throughput ratio engine/curl: %.3f (target >= 0.90)\n", curl / engine);
  return 0;
}

// Hashes a 256 MiB file with `sha256_file`, with `sha256sum` and with `openssl dgst -sha256` (built on
// the same library as ours) in the same run, and prints the throughput ratios (target: at least 0.95 of
// each reference's).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "model_download/errors.hpp"
#include "bench_support.hpp"
#include "support/temp_dir.hpp"

namespace {

// 256 MiB is an exact multiple of the 1 MiB block below, so the write loop produces exactly 256
// blocks and the file is exactly kSize bytes.
constexpr std::size_t kSize = 256u * 1024 * 1024;
constexpr int kRounds = 5;

}  // namespace

int main() {
  kestro::testing::TempDir dir;
  const auto path = dir / "data.bin";
  {
    // The stream is scoped to this block and closes at its end, so the file is complete before any
    // program hashes it.
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (std::size_t written = 0; written < kSize; written += block.size()) out.write(block.data(), block.size());
  }
  std::string digest;
  // Any failed hash ends the run with status 1; the digest is printed so the hash visibly ran.
  const double ours = kestro::bench::best_seconds(kRounds, [&] {
    auto result = kestro::model_download::sha256_file(path);
    if (!result) std::exit(1);
    digest = *result;
  });
  auto command_seconds = [&](const std::string& program) {
    // The path is single-quoted for the shell, and the digest line is discarded so the terminal
    // takes none of the measured time.
    const std::string command = program + " '" + path.string() + "' > /dev/null";
    return kestro::bench::best_seconds(kRounds, [&] {
      if (std::system(command.c_str()) != 0) std::exit(1);
    });
  };
  const double coreutils = command_seconds("sha256sum");
  const double openssl = command_seconds("openssl dgst -sha256");
  const double mib = static_cast<double>(kSize) / (1024 * 1024);
  std::printf("sha256 of 256 MiB (page cache warm, best of %d), digest %s\n", kRounds, digest.c_str());
  std::printf("  sha256sum            : %.3f s  %.1f MiB/s\n", coreutils, mib / coreutils);
  std::printf("  openssl dgst -sha256 : %.3f s  %.1f MiB/s\n", openssl, mib / openssl);
  std::printf("  sha256_file          : %.3f s  %.1f MiB/s\n", ours, mib / ours);
  // A time ratio is the inverse of a throughput ratio: sha256sum at 0.96 s against ours at 1.00 s
  // gives 0.96, which meets the target.
  std::printf("  throughput ratio sha256_file/sha256sum: %.3f, sha256_file/openssl: %.3f (target >= 0.95)\n",
              coreutils / ours, openssl / ours);
  return 0;
}

// Verifies the Minisign signature of a 100 MiB update archive with the updater's component (the backend
// module, on the archive in memory as a download holds it) and with `minisign -V` on the same
// file, in the same run, and prints the speed ratio (target: at least 0.9 of minisign's), for the
// prehashed ("ED") and the legacy ("Ed") signature.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/backend_module.hpp"
#include "bench_support.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixtures.hpp"

namespace {

using Verify = int(const unsigned char*, std::size_t, const char*, const char*, char*, std::size_t);
constexpr std::size_t kSize = 100u * 1024 * 1024;
constexpr int kRounds = 5;

// One read of the whole file, as a download would have it in memory.
std::string read_whole(const std::filesystem::path& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::exit(1);
  std::fclose(file);
  return bytes;
}

}  // namespace

int main() {
  using namespace kestro::testing;
  auto verify = kestro::platform::module_function<Verify>("libkestro_updater.so", "kestro_updater_verify");
  if (!verify) {
    std::fprintf(stderr, "%s\n", verify.error().c_str());
    return 1;
  }
  TempDir dir;
  const auto archive = dir / "kestro-0.2.0-linux-x86_64.tar.gz";
  {
    std::string bytes(kSize, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (auto& byte : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<char>(state);
    }
    write_file(archive, bytes);
  }
  SigningKey key;
  const auto public_key_file = dir / "key.pub";
  write_file(public_key_file, unbase64(key.pubkey()));
  const std::string pubkey = key.pubkey();

  std::printf("Minisign verification of a 100 MiB archive (page cache warm, best of %d)\n", kRounds);
  for (bool legacy : {false, true}) {
    const std::string signature_file = key.signature_file(read_file(archive), legacy);
    write_file(dir / "archive.minisig", signature_file);
    const std::string signature = base64(signature_file);
    // The updater verifies an archive it already holds in memory; minisign reads the file as it goes.
    const std::string bytes = read_whole(archive);
    const double ours = kestro::bench::best_seconds(kRounds, [&] {
      char error[256] = {};
      if ((*verify)(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), signature.c_str(),
                    pubkey.c_str(), error, sizeof error) != 0) {
        std::fprintf(stderr, "verification failed: %s\n", error);
        std::exit(1);
      }
    });
    const std::string command = "minisign -V -q -p '" + public_key_file.string() + "' -m '" + archive.string() +
                                "' -x '" + (dir / "archive.minisig").string() + "'";
    const double reference = kestro::bench::best_seconds(kRounds, [&] {
      if (std::system(command.c_str()) != 0) std::exit(1);
    });
    const double reading = kestro::bench::best_seconds(kRounds, [&] { (void)read_whole(archive); });
    std::printf("  %s  reading the file into memory: %.3f s\n", legacy ? "\"Ed\"" : "\"ED\"", reading);
    std::printf("  %s  minisign -V: %.3f s   updater: %.3f s   speed ratio updater/minisign: %.3f (target >= 0.9)\n",
                legacy ? "\"Ed\"" : "\"ED\"", reference, ours, reference / ours);
  }
  return 0;
}

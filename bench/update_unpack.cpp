// Installs update archives through the updater's component (the backend module) over a bundle in a
// temporary folder, and prints the processor time per entry (median, with the lowest and highest of 5):
// archives of 1,000 and 10,000 small files, once side by side in one folder and once at the bottom of
// folders nested 60 deep. An install should cost the same per entry whatever the number of entries and
// however deep they lie; the verdicts compare the large archives with the small ones and the nested with
// the flat (target: at most 1.5 times). Processor time, not wall time: an install flushes every file, and
// the wait for the disk is the machine's, not the unpacking's.

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "platform/update_component.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixtures.hpp"

namespace {

using kestro::testing::ArchiveEntry;

constexpr int kRounds = 5;
constexpr std::size_t kNesting = 60;

// The bundle's own entries, then `files` files in one folder `depth` folders down.
std::string archive_of(std::size_t files, std::size_t depth) {
  auto entries = kestro::testing::bundle_entries("0.2.0", kestro::testing::some_elf_program());
  std::string folder;
  for (std::size_t i = 0; i < depth; ++i) entries.push_back(ArchiveEntry::folder(folder += "d/"));
  for (std::size_t i = 0; i < files; ++i) entries.push_back(ArchiveEntry::file(folder + std::to_string(i), "x"));
  return kestro::testing::tar_gz(entries);
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Spread {
  double low = 0, median = 0, high = 0;
};

// Processor microseconds per file of installs of `archive`, over kRounds installs.
Spread install_us_per_file(const std::string& archive, std::size_t files) {
  kestro::testing::TempDir apps;
  kestro::testing::write_bundle(apps / "Kestro", "0.1.96", kestro::testing::some_elf_program());
  kestro::platform::SelfUpdateOptions options;
  kestro::testing::SigningKey key;
  options.pubkey = key.pubkey();
  options.current_version = "0.1.96";
  options.bundle_dir = apps / "Kestro";
  auto builder = kestro::platform::linux_self_update(options)->updater_builder();
  if (!builder || !(*builder)->set_endpoints({"https://127.0.0.1/update/v1/stable/linux/x86_64/0.1.96"})) std::exit(1);
  auto updater = (*builder)->build();
  if (!updater) std::exit(1);
  kestro::platform::UpdateRelease release;
  release.version = "0.2.0";
  const auto held = kestro::platform::UpdateArchive::holding(
      apps.path(), {reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()});
  if (!held) std::exit(1);
  std::vector<double> rounds;
  for (int round = 0; round < kRounds; ++round) {
    const double start = cpu_seconds();
    if (auto installed = (*updater)->install(release, *held); !installed) {
      std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
      std::exit(1);
    }
    rounds.push_back((cpu_seconds() - start) * 1e6 / static_cast<double>(files));
  }
  std::sort(rounds.begin(), rounds.end());
  return {rounds.front(), rounds[rounds.size() / 2], rounds.back()};
}

const char* verdict(double ratio) { return ratio <= 1.5 ? "ok" : "TOO SLOW"; }

}  // namespace

int main() {
  std::printf("Update install, processor time per file (median, lowest-highest of %d)\n", kRounds);
  double per_file[2][2] = {};
  const std::size_t sizes[2] = {1000, 10000};
  const std::size_t depths[2] = {0, kNesting};
  for (int d = 0; d < 2; ++d) {
    for (int s = 0; s < 2; ++s) {
      const Spread spread = install_us_per_file(archive_of(sizes[s], depths[d]), sizes[s]);
      per_file[d][s] = spread.median;
      std::printf("  %6zu files, %2zu folders deep: %7.1f us per file (%.1f-%.1f)\n", sizes[s], depths[d], spread.median,
                  spread.low, spread.high);
    }
  }
  for (int d = 0; d < 2; ++d) {
    const double ratio = per_file[d][1] / per_file[d][0];
    std::printf("  %2zu folders deep, 10,000 against 1,000 files: %.2f times per file (target <= 1.5): %s\n", depths[d],
                ratio, verdict(ratio));
  }
  for (int s = 0; s < 2; ++s) {
    const double ratio = per_file[1][s] / per_file[0][s];
    std::printf("  %6zu files, %zu folders deep against flat: %.2f times per file (target <= 1.5): %s\n", sizes[s],
                kNesting, ratio, verdict(ratio));
  }
  return 0;
}

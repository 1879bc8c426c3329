// Wall time of one headless `get_settings` answered locally (no settings owner), against a C++ program
// that links only the C and C++ runtimes and prints one line: what any C++ program pays to start. Both
// start from the same folder, with the same environment, in alternating rounds, so a machine whose load
// drifts hits both alike; the host's share is then its own start-up (the shared libraries it maps among
// it) and the command. Target: the median of the rounds' ratios at most 1.5.
// Also printed, for orientation: /bin/true, and the host refusing an empty request (start-up only).
// An argument names another `kestro` executable to measure (an earlier build, say).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.hpp"

namespace {

constexpr int kRounds = 40;
constexpr double kTarget = 1.5;

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // The middle half: single rounds of a busy machine reach far out on either side.
  return {values[values.size() / 2], values[values.size() / 4], values[values.size() * 3 / 4]};
}

void print(const char* name, const Spread& ms) {
  std::printf("  %-48s %7.2f ms (%.2f-%.2f)\n", name, ms.median, ms.low, ms.high);
}

}  // namespace

int main(int argc, char** argv) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto kestro = argc > 1 ? std::string(argv[1]) : (self.parent_path().parent_path() / "kestro").string();
  const auto one_line = (self.parent_path() / "kestro_bench_one_line").string();
  const auto dir = std::filesystem::temp_directory_path() / ("kestro-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::string> env = {"HOME=" + dir.string(), "KESTRO_CONFIG_DIR=" + (dir / "config").string(),
                                        "KESTRO_APP_DATA_DIR=" + (dir / "data").string()};
  const std::string request = R"({"command":"get_settings"})";
  std::vector<double> host, reference, ratios, bin_true, bare;
  for (int i = 0; i < kRounds; ++i) {
    reference.push_back(kestro::bench::run_process({one_line}, env, ""));
    host.push_back(kestro::bench::run_process({kestro, "--kestro-headless-native-host"}, env, request));
    ratios.push_back(host.back() / reference.back());
    bin_true.push_back(kestro::bench::run_process({"/bin/true"}, env, ""));
    // The host refusing an empty request at once: its share is start-up and loading the shared libraries.
    bare.push_back(kestro::bench::run_process({kestro, "--kestro-headless-native-host"}, env, ""));
  }
  const Spread ratio = spread_of(ratios);
  std::printf("headless get_settings, %d rounds (median, middle half):\n", kRounds);
  print("C++ program printing one line (reference)", spread_of(reference));
  print("headless get_settings", spread_of(host));
  print("/bin/true", spread_of(bin_true));
  print("host refusing an empty request (start-up only)", spread_of(bare));
  std::printf("  ratio get_settings / reference: %.2f (%.2f-%.2f), target <= %.1f: %s\n", ratio.median, ratio.low,
              ratio.high, kTarget, ratio.median <= kTarget ? "within the target" : "over the target");
  std::filesystem::remove_all(dir);
  return 0;
}

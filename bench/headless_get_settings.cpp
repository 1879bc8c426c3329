// Wall time of one headless `get_settings` answered locally, next to starting /bin/true in the same run.
// Target: the host adds less than 20 ms to a bare process start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.hpp"

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto kestro = (self.parent_path().parent_path() / "kestro").string();
  const auto dir = std::filesystem::temp_directory_path() / ("kestro-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::string> env = {"HOME=" + dir.string(), "KESTRO_CONFIG_DIR=" + (dir / "config").string(),
                                        "KESTRO_APP_DATA_DIR=" + (dir / "data").string()};
  constexpr int kRounds = 50;
  std::vector<double> host;
  std::vector<double> baseline;
  std::vector<double> bare;
  for (int i = 0; i < kRounds; ++i) {
    baseline.push_back(kestro::bench::run_process({"/bin/true"}, env, ""));
    // The host refusing an empty request at once: its share is start-up and loading the shared libraries.
    bare.push_back(kestro::bench::run_process({kestro, "--kestro-headless-native-host"}, env, ""));
    host.push_back(kestro::bench::run_process({kestro, "--kestro-headless-native-host"}, env, R"({"command":"get_settings"})"));
  }
  const double host_ms = median(host);
  const double baseline_ms = median(baseline);
  const double bare_ms = median(bare);
  std::printf("headless get_settings: median %.2f ms; /bin/true: median %.2f ms; difference %.2f ms "
              "(target < 20 ms); ratio %.1f\n",
              host_ms, baseline_ms, host_ms - baseline_ms, host_ms / baseline_ms);
  std::printf("host refusing an empty request (start-up and library loading only): median %.2f ms; the "
              "command's own work: %.2f ms\n",
              bare_ms, host_ms - bare_ms);
  std::filesystem::remove_all(dir);
  return 0;
}

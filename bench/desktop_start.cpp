// The desktop application's start and idle costs, each beside the headless `get_settings` in the same run:
// - the time from exec to the launch probe's ready line;
// - the resident memory of the idle desktop process after start-up (the headless host's peak beside it);
// - the wake-ups of the idle process's threads over 10 s (from /proc/PID/task/*/schedstat), which should be
//   none of ours.
// Needs a display (DISPLAY) and a session bus as the test rigs start them:
//   bash -c 'source scripts/rigs.sh && rigs_start && build/bench/kestro_bench_desktop_start'
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "support/desktop_process.hpp"
#include "support/host_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct HeadlessRun {
  double ms = 0;
  long max_rss_kib = 0;
};

// One headless get_settings, answered locally; its wall time and peak resident memory.
HeadlessRun headless_get_settings(const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  HeadlessRun run;
  run.ms = kestro::bench::run_process({kestro::testing::kestro_executable(), "--kestro-headless-native-host"},
                                      entries, R"({"command":"get_settings"})", &run.max_rss_kib);
  return run;
}

long vm_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Times each thread has been put on a processor, by thread id and name.
std::map<std::string, long> runs_per_thread(pid_t pid) {
  std::map<std::string, long> runs;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream schedstat(entry.path() / "schedstat");
    long on_cpu = 0, waited = 0, count = 0;
    schedstat >> on_cpu >> waited >> count;
    runs[entry.path().filename().string() + " " + name] = count;
  }
  return runs;
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::printf("desktop_start: no DISPLAY; start the rigs first (scripts/rigs.sh)\n");
    return 0;
  }
  kestro::testing::TempDir dir;
  constexpr int kRounds = 10;

  std::vector<double> probe_ms, headless_ms;
  std::vector<long> headless_rss;
  for (int round = 0; round < kRounds; ++round) {
    kestro::testing::TempDir run_dir;
    auto env = kestro::testing::desktop_env(run_dir.path());
    const auto start = Clock::now();
    kestro::testing::DesktopProcess probe({"--kestro-gui-launch-probe"}, env);
    if (!probe.wait_for_line("kestro-gui-launch-probe=ready", 60s)) {
      std::printf("desktop_start: the probe did not get ready:\n%s", probe.error_text().c_str());
      return 1;
    }
    probe_ms.push_back(ms_since(start));
    probe.wait_exit(30s);
    env["KESTRO_APP_DATA_DIR"] = (run_dir / "data").string();
    auto headless = headless_get_settings(env);
    headless_ms.push_back(headless.ms);
    headless_rss.push_back(headless.max_rss_kib);
  }
  const double probe = median(probe_ms), headless = median(headless_ms);
  std::printf("exec to probe ready line: %.1f ms (median of %d); headless get_settings %.1f ms; ratio %.1fx\n", probe,
              kRounds, headless, probe / headless);

  auto env = kestro::testing::desktop_env(dir.path());
  kestro::testing::DesktopProcess idle({}, env);
  const auto socket = dir / "config" / "settings.owner.sock";
  if (!kestro::testing::eventually([&] { return std::filesystem::exists(socket); }, 60s)) {
    std::printf("desktop_start: the desktop application did not start:\n%s", idle.error_text().c_str());
    return 1;
  }
  // Let the page load and the start-up settle (the web engine's collector threads run for some seconds
  // after a page load) before measuring the idle process.
  std::this_thread::sleep_for(15s);
  const long rss = vm_rss_kib(idle.pid());
  std::sort(headless_rss.begin(), headless_rss.end());
  const long headless_peak = headless_rss[headless_rss.size() / 2];
  std::printf("idle desktop resident memory: %ld KiB; headless get_settings peak %ld KiB; ratio %.1fx\n", rss,
              headless_peak, static_cast<double>(rss) / static_cast<double>(headless_peak));

  const auto before = runs_per_thread(idle.pid());
  std::this_thread::sleep_for(10s);
  const auto after = runs_per_thread(idle.pid());
  long total = 0;
  std::ostringstream woke;
  for (const auto& [thread, count] : after) {
    auto found = before.find(thread);
    const long delta = count - (found == before.end() ? 0 : found->second);
    if (delta <= 0) continue;
    total += delta;
    woke << "  " << thread << ": " << delta << "\n";
  }
  std::printf("wake-ups of the idle process over 10 s: %ld (%zu threads)\n%s", total, after.size(), woke.str().c_str());
  return 0;
}

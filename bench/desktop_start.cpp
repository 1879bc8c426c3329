// The desktop application's start and idle costs, each beside the headless `get_settings` in the same run:
// - the time from exec to the launch probe's ready line;
// - the time from exec to the main window's first frame (the first screenshot of the window in which the
//   screen's own background no longer shows), and its colour, and to the first readable one (text on
//   the page), beside a bare WebKitGTK window with a small page, each on a desktop of its own (openbox on a
//   private X server);
// - the resident memory of the idle desktop process after start-up (the headless host's peak beside it);
// - the wake-ups of the idle process's threads over 10 s (from /proc/PID/task/*/schedstat), which should be
//   none of ours;
// - the whole process tree (the application with its web engine's processes) beside a bare WebKitGTK window
//   showing a small page, started together and left idle for 15 s: the proportional memory summed over
//   each tree (Pss of /proc/PID/smaps_rollup; the private pages beside it, since the proportional share
//   of the libraries depends on whatever else runs on the machine) and the processor time each tree
//   takes over the next 10 s (the threads' time on a processor from schedstat, to the nanosecond).
// Needs a display (DISPLAY) and a session bus as the test rigs start them:
//   bash -c 'source scripts/rigs.sh && rigs_start && build/bench/kestro_bench_desktop_start [kestro]'
// An argument names another `kestro` executable to measure (an earlier build, say).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "support/desktop_process.hpp"
#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/process_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/window_look.hpp"
#include "support/x_probe.hpp"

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

// A "Key:   N kB" line of a /proc file of `pid` (status, smaps_rollup), in KiB; 0 when it is not there.
long proc_kib(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream lines("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

long vm_rss_kib(pid_t pid) { return proc_kib(pid, "status", "VmRSS:"); }

struct ThreadTimes {
  std::string name;
  long long on_cpu_ns = 0;  // to the nanosecond: the clock ticks of /proc/PID/stat are too coarse when idle
  long runs = 0;            // the times it was put on a processor
};

// Each thread of the process, by thread id.
std::map<std::string, ThreadTimes> threads_of(pid_t pid) {
  std::map<std::string, ThreadTimes> threads;
  std::error_code gone;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    ThreadTimes times;
    std::ifstream comm(entry.path() / "comm");
    std::getline(comm, times.name);
    std::ifstream schedstat(entry.path() / "schedstat");
    long long waited = 0;
    schedstat >> times.on_cpu_ns >> waited >> times.runs;
    threads[entry.path().filename().string()] = times;
  }
  return threads;
}

// Times each thread has been put on a processor, by thread id and name.
std::map<std::string, long> runs_per_thread(pid_t pid) {
  std::map<std::string, long> runs;
  for (const auto& [id, times] : threads_of(pid)) runs[id + " " + times.name] = times.runs;
  return runs;
}

std::string program_under_test;

std::string kestro_program() {
  return program_under_test.empty() ? kestro::testing::kestro_executable() : program_under_test;
}

// ---- Process trees ----------------------------------------------------------------------------------

// The processor time the threads alive at the end took since `before`; a thread that ended in between
// takes its share with it.
double on_cpu_seconds_since(pid_t pid, const std::map<std::string, ThreadTimes>& before) {
  long long total_ns = 0;
  for (const auto& [id, times] : threads_of(pid)) {
    auto found = before.find(id);
    total_ns += times.on_cpu_ns - (found == before.end() ? 0 : found->second.on_cpu_ns);
  }
  return static_cast<double>(total_ns) / 1e9;
}

long pss_kib(pid_t pid) { return proc_kib(pid, "smaps_rollup", "Pss:"); }

struct TreeCost {
  std::size_t processes = 0;
  long pss_kib = 0;
  long private_kib = 0;           // the tree's own pages, which no other process on the machine shares
  double idle_cpu_seconds = 0;  // over kIdleWindow
  std::string members;
};

constexpr auto kSettle = 15s;
constexpr auto kIdleWindow = 10s;

long private_kib(pid_t pid) {
  return proc_kib(pid, "smaps_rollup", "Private_Clean:") + proc_kib(pid, "smaps_rollup", "Private_Dirty:");
}

// The start of an idle window: the tree as it is and each member's processor time so far.
struct IdleSample {
  std::vector<pid_t> tree;
  std::map<pid_t, std::map<std::string, ThreadTimes>> threads;
};

IdleSample begin_idle_window(pid_t root) {
  IdleSample sample;
  sample.tree = kestro::testing::process_tree(root);
  for (pid_t pid : sample.tree) sample.threads[pid] = threads_of(pid);
  return sample;
}

// The end of the window: the memory now and the processor time taken since the start, by member.
TreeCost end_idle_window(const IdleSample& sample) {
  TreeCost cost;
  cost.processes = sample.tree.size();
  std::ostringstream members;
  for (pid_t pid : sample.tree) {
    const long pss = pss_kib(pid), own = private_kib(pid);
    cost.pss_kib += pss;
    cost.private_kib += own;
    const double cpu = on_cpu_seconds_since(pid, sample.threads.at(pid));
    cost.idle_cpu_seconds += cpu;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    char line[160];
    std::snprintf(line, sizeof line, "    %-16s PSS %6.1f MiB, private %6.1f MiB, CPU %.4f s\n", name.c_str(),
                  static_cast<double>(pss) / 1024.0, static_cast<double>(own) / 1024.0, cpu);
    members << line;
  }
  cost.members = members.str();
  return cost;
}

void print_tree(const char* what, const TreeCost& cost) {
  std::printf("  %s: %zu processes, PSS %.1f MiB, private %.1f MiB, idle CPU %.4f s over %lld s\n%s", what,
              cost.processes, static_cast<double>(cost.pss_kib) / 1024.0, static_cast<double>(cost.private_kib) / 1024.0,
              cost.idle_cpu_seconds,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kIdleWindow).count()),
              cost.members.c_str());
}

// The application's tree and the bare window's tree, started together and measured over the same idle
// window (shared library pages count alike for both); 1 on a start that failed.
int compare_trees() {
  kestro::testing::TempDir dir, bare_dir;
  const auto bare_program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kestro_bench_bare_webkit_window";
  const auto started = Clock::now();
  kestro::testing::DesktopProcess kestro({}, kestro::testing::desktop_env(dir.path()), {}, kestro_program());
  kestro::testing::DesktopProcess window({}, kestro::testing::desktop_env(bare_dir.path()), {}, bare_program.string());
  const auto socket = dir / "config" / "settings.owner.sock";
  if (!kestro::testing::eventually([&] { return std::filesystem::exists(socket); }, 60s)) {
    std::printf("desktop_start: the desktop application did not start:\n%s", kestro.error_text().c_str());
    return 1;
  }
  if (!window.wait_for_line("bare-window=ready", 60s)) {
    std::printf("desktop_start: the bare window did not load its page:\n%s", window.error_text().c_str());
    return 1;
  }
  std::this_thread::sleep_until(started + kSettle);
  const auto app_sample = begin_idle_window(kestro.pid());
  const auto bare_sample = begin_idle_window(window.pid());
  std::this_thread::sleep_for(kIdleWindow);
  const TreeCost app = end_idle_window(app_sample);
  const TreeCost bare = end_idle_window(bare_sample);
  std::printf("whole process trees, idle %lld s after start:\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kSettle).count()));
  print_tree("kestro", app);
  print_tree("bare WebKitGTK window", bare);
  std::printf("  ratio: PSS %.2fx, private %.2fx, idle CPU %.2fx\n",
              static_cast<double>(app.pss_kib) / static_cast<double>(bare.pss_kib),
              static_cast<double>(app.private_kib) / static_cast<double>(bare.private_kib),
              bare.idle_cpu_seconds > 0 ? app.idle_cpu_seconds / bare.idle_cpu_seconds : 0.0);
  return 0;
}

// ---- First frames ------------------------------------------------------------------------------------

// None of the pages' colours, nor a theme's grey.
constexpr std::uint32_t kScreenBackground = 0xc000c0;

struct FirstFrames {
  double painted_ms = -1;   // exec to the first frame the window shows
  double readable_ms = -1;  // exec to the first frame with text
  kestro::testing::MainColour painted;
};

bool screen_shows(const kestro::testing::MainColour& main) {
  return main.share >= 0.5 && main.colour == kestro::testing::Rgb{0xc0, 0x00, 0xc0};
}

// One start of `program` on a desktop of its own, with its window titled `title` watched from exec on.
std::optional<FirstFrames> first_frames_of(const std::string& program, const std::string& title) {
  kestro::testing::DesktopSession desktop({.program = program});
  if (!desktop.failure().empty()) {
    std::printf("desktop_start: no desktop for the first frames: %s\n", desktop.failure().c_str());
    return std::nullopt;
  }
  kestro::testing::XProbe x(desktop.display());
  if (!x.connected()) return std::nullopt;
  x.set_screen_background(kScreenBackground);
  const auto started = Clock::now();
  desktop.start_kestro();
  const auto frames = kestro::testing::frames_from_map(x, title, kestro::testing::shows_a_page, 60s);
  FirstFrames result;
  for (const auto& frame : frames) {
    const auto main = kestro::testing::main_colour_of(frame.shot);
    const double ms = std::chrono::duration<double, std::milli>(frame.at - started).count();
    if (result.painted_ms < 0 && !screen_shows(main)) {
      result.painted_ms = ms;
      result.painted = main;
    }
    if (kestro::testing::shows_a_page(frame.shot)) result.readable_ms = ms;
  }
  if (result.readable_ms < 0) {
    std::printf("desktop_start: the window %s showed no page\n", title.c_str());
    return std::nullopt;
  }
  return result;
}

// The colours the first frames of the rounds had, each with how many rounds had it.
std::string colours_text(const std::vector<kestro::testing::MainColour>& colours) {
  std::map<std::string, int> seen;
  for (const auto& main : colours) {
    char text[32];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", main.colour.red, main.colour.green, main.colour.blue);
    ++seen[text];
  }
  std::string line;
  for (const auto& [colour, count] : seen) line += (line.empty() ? "" : ", ") + colour + " x" + std::to_string(count);
  return line;
}

int compare_first_frames() {
  constexpr int kFrameRounds = 7;
  const auto bare_program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kestro_bench_bare_webkit_window";
  struct Subject {
    const char* name;
    std::string program;
    const char* title;
    std::vector<double> painted, readable;
    std::vector<kestro::testing::MainColour> colours;
  };
  std::vector<Subject> subjects = {{"kestro main window", kestro_program(), "Kestro", {}, {}, {}},
                                   {"bare WebKitGTK window", bare_program.string(), "Bare WebKitGTK window", {}, {}, {}}};
  for (int round = 0; round < kFrameRounds; ++round) {
    for (auto& subject : subjects) {
      auto frames = first_frames_of(subject.program, subject.title);
      if (!frames) return 1;
      subject.painted.push_back(frames->painted_ms);
      subject.readable.push_back(frames->readable_ms);
      subject.colours.push_back(frames->painted);
    }
  }
  std::printf("exec to the first frames, median of %d (openbox, private X server):\n", kFrameRounds);
  for (const auto& subject : subjects) {
    std::printf("  %-22s first painted frame %6.1f ms (%s), first readable frame %6.1f ms\n", subject.name,
                median(subject.painted), colours_text(subject.colours).c_str(), median(subject.readable));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) program_under_test = argv[1];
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
    kestro::testing::DesktopProcess probe({"--kestro-gui-launch-probe"}, env, {}, kestro_program());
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
  if (compare_first_frames() != 0) return 1;

  auto env = kestro::testing::desktop_env(dir.path());
  kestro::testing::DesktopProcess idle({}, env, {}, kestro_program());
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
  idle.terminate();
  return compare_trees();
}

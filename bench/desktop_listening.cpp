// The processor time of the real desktop application while it listens to silence, beside `parec` taking
// the same source at the same time: a program that does nothing with the audio but carry it out, so what
// the application takes beyond it is its own (capture, the segmenter, the rest of the process while a
// dictation runs). The source is a null source of the rigs' audio server, which delivers silence on the
// server's clock. Each round measures both over the same window; the median of the rounds' ratios has a
// target (at most 1.3), printed with its spread. Plain `parec` asks for the server's default buffering,
// which here delivers the audio in pieces of about 2 s; a second `parec` asking for the 10 ms fragments
// that the application takes (so that a segment's end is seen within 10 ms) is printed beside it, to
// tell the cost of the fragments themselves from the application's own.
// Needs the display, the session bus and the audio server of the test rigs:
//   bash -c 'source scripts/rigs.sh && rigs_start && build/bench/kestro_bench_desktop_listening [kestro]'
// An argument names another `kestro` executable to measure (an earlier build, say).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings_sync/owner_lock.hpp"
#include "support/desktop_process.hpp"
#include "support/eventually.hpp"
#include "support/host_process.hpp"
#include "support/installed_model.hpp"
#include "support/pulse_pipe_source.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace testing = kestro::testing;

constexpr int kRounds = 5;
constexpr auto kWindow = 10s;
constexpr auto kSettle = 2s;
constexpr double kTarget = 1.3;
constexpr const char* kAccelerator = "Control+Alt+L";
constexpr const char* kShortcutKeys = "ctrl+alt+l";

// The processor time of every thread of the process so far, to the nanosecond (schedstat): the clock ticks
// of /proc/PID/stat are too coarse for a few milliseconds a second.
double on_cpu_seconds(pid_t pid) {
  long long total_ns = 0;
  std::error_code gone;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    std::ifstream schedstat(entry.path() / "schedstat");
    long long on_cpu = 0;
    schedstat >> on_cpu;
    total_ns += on_cpu;
  }
  return static_cast<double>(total_ns) / 1e9;
}

// A null source of its own on the rigs' server, the source both listen to.
class SilentSource {
 public:
  SilentSource() : name_("kestro_listening_" + std::to_string(::getpid())) {
    auto loaded = testing::run_command({"pactl", "load-module", "module-null-source", "source_name=" + name_,
                                        "description=" + name_});
    if (loaded) module_ = std::stoi(*loaded);
  }
  ~SilentSource() {
    if (module_ >= 0) (void)testing::run_command({"pactl", "unload-module", std::to_string(module_)});
  }
  bool loaded() const { return module_ >= 0; }
  const std::string& source() const { return name_; }
  // What capture lists as the source's name: its description.
  const std::string& description() const { return name_; }

 private:
  std::string name_;
  int module_ = -1;
};

// `parec` on the source, its output discarded; ended on every way out.
class Parec {
 public:
  Parec(const std::string& source, std::string option) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "/usr/bin/parec", device = "--device=" + source;
    char* argv[] = {program.data(), device.data(), option.empty() ? nullptr : option.data(), nullptr};
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Parec() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

bool recording(const std::map<std::string, std::string>& env) {
  auto run = testing::run_host(R"({"command":"engine_status"})", env);
  if (run.status != 0) return false;
  auto answer = json::parse(run.out, nullptr, false);
  return !answer.is_discarded() && answer["result"].value("recording", false);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") || !testing::pulse_rig_available()) {
    std::printf("desktop_listening: needs the display and the audio server of the rigs (scripts/rigs.sh)\n");
    return 0;
  }
  SilentSource silence;
  if (!silence.loaded()) {
    std::printf("desktop_listening: the null source could not be loaded\n");
    return 1;
  }
  testing::TempDir dir;
  auto env = testing::desktop_env(dir.path());
  const auto data_dir = dir / "xdg-data" / "com.lanternforge.kestro";
  testing::install_generated_speech_model(data_dir / "models", testing::GeneratedFamily::Transducer,
                                          testing::kGeneratedTransducerId);
  std::filesystem::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.json")
      << json{{"dictation",
               {{"shortcut", {{"enabled", true}, {"accelerator", kAccelerator}}},
                {"inputDeviceId", silence.description()},
                {"activeModelId", testing::kGeneratedTransducerId}}}}
             .dump();

  testing::DesktopProcess app({}, env, {}, argc > 1 ? argv[1] : "");
  const auto socket = dir / "config" / kestro::settings_sync::kOwnerSocketFileName;
  if (!testing::eventually([&] { return std::filesystem::exists(socket); }, 60s)) {
    std::printf("desktop_listening: the application did not start:\n%s", app.error_text().c_str());
    return 1;
  }
  auto host_env = env;
  host_env["KESTRO_APP_DATA_DIR"] = (dir / "host-data").string();
  (void)testing::run_command({"xdotool", "key", "--clearmodifiers", kShortcutKeys});
  if (!testing::eventually([&] { return recording(host_env); }, 60s)) {
    std::printf("desktop_listening: the shortcut did not start a dictation:\n%s", app.error_text().c_str());
    return 1;
  }

  std::vector<double> app_ms, parec_ms, fragments_ms, ratios;
  for (int round = 0; round < kRounds; ++round) {
    Parec parec(silence.source(), "");
    Parec fragments(silence.source(), "--latency-msec=10");
    if (parec.pid() <= 0 || fragments.pid() <= 0) {
      std::printf("desktop_listening: parec could not be started\n");
      return 1;
    }
    std::this_thread::sleep_for(kSettle);
    const double app_before = on_cpu_seconds(app.pid()), parec_before = on_cpu_seconds(parec.pid());
    const double fragments_before = on_cpu_seconds(fragments.pid());
    std::this_thread::sleep_for(kWindow);
    const double app_cpu = on_cpu_seconds(app.pid()) - app_before;
    const double parec_cpu = on_cpu_seconds(parec.pid()) - parec_before;
    const double fragments_cpu = on_cpu_seconds(fragments.pid()) - fragments_before;
    const double seconds = std::chrono::duration<double>(kWindow).count();
    app_ms.push_back(app_cpu / seconds * 1e3);
    parec_ms.push_back(parec_cpu / seconds * 1e3);
    fragments_ms.push_back(fragments_cpu / seconds * 1e3);
    ratios.push_back(app_cpu / parec_cpu);
  }
  const bool still_recording = recording(host_env);
  (void)testing::run_command({"xdotool", "key", "--clearmodifiers", kShortcutKeys});
  app.terminate();

  const Spread ours = spread_of(app_ms), reference = spread_of(parec_ms), ratio = spread_of(ratios);
  const Spread fragments = spread_of(fragments_ms);
  std::printf("listening to silence, %d rounds of %lld s; processor time per second (median, lowest-highest):\n",
              kRounds, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWindow).count()));
  std::printf("  the application (every thread)  %.2f ms (%.2f-%.2f)\n", ours.median, ours.low, ours.high);
  std::printf("  parec on the same source        %.2f ms (%.2f-%.2f)\n", reference.median, reference.low, reference.high);
  std::printf("  parec in 10 ms fragments        %.2f ms (%.2f-%.2f)\n", fragments.median, fragments.low, fragments.high);
  std::printf("  ratio %.2f (%.2f-%.2f), target <= %.1f: %s%s\n", ratio.median, ratio.low, ratio.high, kTarget,
              ratio.median <= kTarget ? "within the target" : "over the target",
              still_recording ? "" : " (the dictation had stopped before the end)");
  return 0;
}

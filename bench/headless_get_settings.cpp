// Wall time of one headless `get_settings` answered locally, next to starting /bin/true in the same run.
// Target: the host adds less than 20 ms to a bare process start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs `argv` with `input` on standard input and standard output discarded; answers the wall time.
double run_once(std::vector<std::string> argv, const std::vector<std::string>& env, const std::string& input) {
  int in_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& entry : env_copy) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) std::abort();
  ::close(in_pipe[0]);
  if (!input.empty() && ::write(in_pipe[1], input.data(), input.size()) < 0) std::abort();
  ::close(in_pipe[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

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
    baseline.push_back(run_once({"/bin/true"}, env, ""));
    // The host refusing an empty request at once: its share is start-up and loading the shared libraries.
    bare.push_back(run_once({kestro, "--kestro-headless-native-host"}, env, ""));
    host.push_back(run_once({kestro, "--kestro-headless-native-host"}, env, R"({"command":"get_settings"})"));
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

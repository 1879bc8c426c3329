/*
 * Loads a PulseAudio pipe source for each PipeSource by running pactl, and unloads it when the
 * object is destroyed. The source reads from a FIFO in the object's own temporary directory. A
 * test writes sample bytes into that FIFO from the thread write_async returns, and must join that
 * thread. run_command spawns pactl and captures its output.
 */
#include "pulse_pipe_source.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

extern char** environ;

namespace kestro::testing {
namespace {

// The process id and a counter keep names apart across processes and within one, e.g.
// kestro_test_4242_0, then kestro_test_4242_1.
std::string unique_name(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

}  // namespace

std::optional<std::string> run_command(std::vector<std::string> args) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or read never sees end of file after the child exits.
  close(out[1]);
  std::string text;
  char buffer[4096];
  // Output is read to the end before waiting, so a child that fills the pipe is not left blocked
  // on a parent stuck in waitpid.
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

bool pulse_rig_available() {
  if (std::getenv("PULSE_SERVER") != nullptr) return true;
  if (std::getenv("KESTRO_RIGS") != nullptr) ADD_FAILURE() << "KESTRO_RIGS is set but PULSE_SERVER is not";
  return false;
}

PipeSource::PipeSource(const std::string& format, std::uint32_t rate, int channels, const std::string& description)
    : name_(unique_name("kestro_test")), description_(description + " " + name_), fifo_(dir_ / "source.fifo") {
  auto index = run_command({"timeout", "5", "pactl", "load-module", "module-pipe-source", "source_name=" + name_,
                            "file=" + fifo_.string(), "format=" + format, "rate=" + std::to_string(rate),
                            "channels=" + std::to_string(channels),
                            "source_properties=\"device.description='" + description_ + "'\""});
  // pactl prints the new module's index, and stoi ignores the trailing newline. A failed load
  // leaves module_ at -1, which loaded() reports.
  if (index) module_ = std::stoi(*index);
}

PipeSource::~PipeSource() { unload(); }

void PipeSource::unload() {
  if (module_ < 0) return;
  run_command({"timeout", "5", "pactl", "unload-module", std::to_string(module_)});
  module_ = -1;
}

std::thread PipeSource::write_async(std::string bytes, std::size_t piece) const {
  return std::thread([path = fifo_, bytes = std::move(bytes), piece] {
    // Opening a FIFO for writing blocks until the server opens it for reading.
    int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t at = 0; at < bytes.size();) {
      ssize_t n = ::write(fd, bytes.data() + at, std::min(piece, bytes.size() - at));
      if (n <= 0) break;
      at += std::size_t(n);
    }
    ::close(fd);
  });
}

}  // namespace kestro::testing

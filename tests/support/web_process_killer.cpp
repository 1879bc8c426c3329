#include "support/web_process_killer.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/process_tree.hpp"

namespace kestro::testing {
namespace {

// The descriptor a web process is given as its last argument: the socket on which it tells WebKit its
// process id, closed once it has (the number may then be used for something else).
std::optional<std::string> pid_socket_of(pid_t page) {
  std::ifstream file("/proc/" + std::to_string(page) + "/cmdline", std::ios::binary);
  std::string argument, last;
  while (std::getline(file, argument, '\0')) last = argument;
  if (last.empty() || last.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(page) + "/fd/" + last, error);
  return error ? std::string() : target.string();
}

}  // namespace

WebProcessKiller::WebProcessKiller(pid_t application, Kill when)
    : thread_([this, application, when] { kill_until_stopped(application, when); }) {}

WebProcessKiller::~WebProcessKiller() { stop(); }

void WebProcessKiller::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void WebProcessKiller::kill_until_stopped(pid_t application, Kill when) {
  std::map<pid_t, std::string> pid_sockets;  // as first seen
  while (!stop_) {
    for (pid_t page : web_processes_under(application)) {
      const auto now = pid_socket_of(page);
      if (!now) continue;
      const auto first = pid_sockets.emplace(page, *now).first->second;
      const bool reported = !first.starts_with("socket:") || *now != first;
      if (reported || when == Kill::AsSoonAsSeen) kills_ += ::kill(page, SIGKILL) == 0;
    }
    // Looked for more often when each is to die as it starts: its start takes a tenth of a second or more.
    std::this_thread::sleep_for(std::chrono::milliseconds(when == Kill::AsSoonAsSeen ? 5 : 20));
  }
}

}  // namespace kestro::testing

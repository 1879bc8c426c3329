/*
 * Starts a private pulseaudio daemon as a child process, configured by a default.pa generated in
 * its own temporary directory. It gives clients the unix socket address to connect to. The
 * constructor waits until pactl info succeeds on that socket; if the wait runs out, it records the
 * reason in failure_. pause and resume stop and continue the daemon with signals.
 */
#include "support/pulse_server.hpp"

#include <signal.h>

#include "support/eventually.hpp"
#include "support/host_process.hpp"

namespace kestro::testing {

PulseServer::PulseServer(const std::string& script) {
  const std::filesystem::path dir = dir_.path();
  // ".fail" makes the daemon abort when a script line fails, instead of carrying on without that
  // module.
  write_file(dir / "default.pa", ".fail\n"
                                 "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                                     (dir / "native").string() +
                                     "\n"
                                     "load-module module-null-sink sink_name=kestro_null\n" +
                                     script);
  // HOME, runtime and state paths all lie inside the directory. Both bus addresses name a path
  // that nothing here creates.
  const std::map<std::string, std::string> server_env = {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", dir.string()},
      {"XDG_RUNTIME_DIR", dir.string()},
      {"PULSE_RUNTIME_PATH", (dir / "run").string()},
      {"PULSE_STATE_PATH", (dir / "state").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}};
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/pulseaudio", "-n", "-F", (dir / "default.pa").string(), "--daemonize=no",
                               "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                               "--log-target=stderr"},
      server_env);
  client_env_ = {{"PULSE_SERVER", "unix:" + (dir / "native").string()},
                 {"PULSE_COOKIE", (dir / "cookie").string()}};
  auto pactl_env = client_env_;
  pactl_env["PATH"] = "/usr/bin:/bin";
  const bool ready = eventually([&] {
    // An exited daemon, or a socket not yet created, counts as not ready, and eventually tries
    // again.
    if (process_->exit_status() || !std::filesystem::exists(dir / "native")) return false;
    return run_program("/usr/bin/timeout", {"5", "pactl", "info"}, "", pactl_env).status == 0;
  });
  if (!ready) failure_ = "pulseaudio did not start: " + process_->error_output();
}

PulseServer::~PulseServer() {
  // A process held by SIGSTOP would not act on the stop request, so it is continued first.
  resume();
  process_->stop();
}

void PulseServer::pause() { signal(SIGSTOP); }
void PulseServer::resume() { signal(SIGCONT); }

void PulseServer::signal(int number) {
  // Only a started child that has not exited is signalled.
  if (process_->started() && !process_->exit_status()) ::kill(process_->pid(), number);
}

}  // namespace kestro::testing

#pragma once
// A PulseAudio server of one test's own: the audio server of a private desktop, or one that a test may do
// to what it must not do to the shared server of the test run, such as stop it in its tracks (its socket
// still accepts, nobody answers) and let it go on again.

#include <map>
#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {

class PulseServer {
 public:
  // The server with a null sink and the script's lines after them (sources, the default source, ...).
  explicit PulseServer(const std::string& script);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Empty once the server answers; else what went wrong.
  const std::string& failure() const { return failure_; }
  // PULSE_SERVER and PULSE_COOKIE for its clients.
  const std::map<std::string, std::string>& client_env() const { return client_env_; }
  std::string address() const { return client_env_.at("PULSE_SERVER"); }

  void pause();
  void resume();

 private:
  void signal(int number);

  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::map<std::string, std::string> client_env_;
  std::string failure_;
};

}  // namespace kestro::testing

#pragma once
// A Unix socket where a client expects its server, and something else listens: a peer that accepts every
// connection and then stays silent, hangs up at once, or writes bytes no protocol knows.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "settings_sync/socket.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {

enum class StrayPeer { Silent, HangsUp, Garbage };

class StrayListener {
 public:
  explicit StrayListener(StrayPeer peer);
  ~StrayListener();
  StrayListener(const StrayListener&) = delete;
  StrayListener& operator=(const StrayListener&) = delete;

  bool listening() const { return listening_; }
  const std::filesystem::path& path() const { return path_; }
  // The address for libpulse's PULSE_SERVER.
  std::string pulse_server() const { return "unix:" + path_.string(); }
  std::size_t accepted() const;

 private:
  void serve();
  void take(settings_sync::UniqueFd connection);

  TempDir dir_;
  std::filesystem::path path_;
  StrayPeer peer_;
  bool listening_ = false;
  settings_sync::UniqueFd listener_;
  settings_sync::UniqueFd wake_;  // written to end the serving thread
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<settings_sync::UniqueFd> held_;
  std::size_t accepted_ = 0;
};

}  // namespace kestro::testing

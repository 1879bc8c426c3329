// The running application's two sockets under peers that misbehave: later starts keep handing over their
// links and forwarded settings changes keep their answers while peers of the single-instance socket send
// nothing or send a byte at a time, and the settings owner's channel outlives a shortage of descriptors
// without handing the application's last ones to its peers.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "settings_sync/owner_lock.hpp"
#include "settings_sync/socket.hpp"
#include "support/desktop_session.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;
using settings_sync::UniqueFd;

std::filesystem::path instance_socket(const DesktopSession& desktop) {
  return std::filesystem::path(desktop.env().at("XDG_RUNTIME_DIR")) / "com.lanternforge.kestro" / "instance.sock";
}

std::filesystem::path owner_socket(const DesktopSession& desktop) {
  return desktop.config_dir() / settings_sync::kOwnerSocketFileName;
}

// A connection to `path`; with `nonblocking`, a full backlog gives none instead of waiting.
UniqueFd connect_to(const std::filesystem::path& path, bool nonblocking = false) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

std::size_t count_lines_starting(const std::string& text, const std::string& prefix) {
  std::size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

// Peers that connect and never send a byte, for as long as they are held.
struct SilentPeers {
  std::vector<UniqueFd> peers;
};

// A peer that sends one byte of its hand-over at a time, far more often than any read's time-out, and
// never finishes; it stops when the other side closes or when it is dropped.
class TricklingPeer {
 public:
  explicit TricklingPeer(UniqueFd fd) : fd_(std::move(fd)) {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stop_) {
        if (::send(fd_.get(), "/", 1, MSG_NOSIGNAL) != 1) return;
        stopped_.wait_for(lock, 200ms, [&] { return stop_; });
      }
    });
  }
  ~TricklingPeer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }

 private:
  UniqueFd fd_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

// The application's limit on open descriptors, lowered until dropped.
class LoweredDescriptorLimit {
 public:
  LoweredDescriptorLimit(pid_t pid, rlim_t soft) : pid_(pid) {
    lowered_ = ::prlimit(pid_, RLIMIT_NOFILE, nullptr, &before_) == 0;
    rlimit low = before_;
    low.rlim_cur = soft;
    lowered_ = lowered_ && ::prlimit(pid_, RLIMIT_NOFILE, &low, nullptr) == 0;
  }
  ~LoweredDescriptorLimit() { restore(); }
  bool lowered() const { return lowered_; }
  void restore() {
    if (lowered_) ::prlimit(pid_, RLIMIT_NOFILE, &before_, nullptr);
    lowered_ = false;
  }

 private:
  pid_t pid_;
  rlimit before_{};
  bool lowered_ = false;
};

std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

// Peers wait on the owner socket while the application has hardly a descriptor to spare, until the owner
// reports the shortage (in its `reported`th line of the kind); the peers never get the application's last
// descriptors, which GLib and WebKit need for every thread they start. Then the limit is restored and the
// peers leave.
std::string run_out_of_descriptors(DesktopSession& desktop, ChildProcess& kestro, std::size_t reported = 1) {
  // Room for a few peers beyond the descriptors that the owner keeps back for the rest of the application.
  const rlim_t soft = open_descriptors(kestro.pid()) + 24;
  LoweredDescriptorLimit limit(kestro.pid(), soft);
  if (!limit.lowered()) return "prlimit failed: " + std::string(std::strerror(errno));
  std::vector<UniqueFd> peers;
  const bool refused = eventually([&] {
    if (peers.size() < 400) {
      if (auto peer = connect_to(owner_socket(desktop), true)) peers.push_back(std::move(peer));
    }
    return count_lines_starting(kestro.error_output(), "settings owner socket failed: ") >= reported;
  });
  const std::size_t open_in_shortage = open_descriptors(kestro.pid());
  limit.restore();
  const std::size_t waiting = peers.size();
  peers.clear();
  if (!refused) return "the owner never reported running short (" + std::to_string(waiting) + " peers)";
  if (open_in_shortage >= soft) return "the peers took the application's last descriptors";
  return "";
}

// The same on the instance socket: silent peers connect until the application takes no more of them.
// It keeps as many descriptors back as the owner does.
std::string run_instance_out_of_descriptors(DesktopSession& desktop, ChildProcess& kestro) {
  const rlim_t soft = open_descriptors(kestro.pid()) + 24;
  LoweredDescriptorLimit limit(kestro.pid(), soft);
  if (!limit.lowered()) return "prlimit failed: " + std::string(std::strerror(errno));
  std::vector<UniqueFd> peers;
  // A full backlog turns a peer away: the application has stopped taking them.
  const bool held_back = eventually([&] {
    if (peers.size() >= 400) return false;
    auto peer = connect_to(instance_socket(desktop), true);
    if (!peer) return true;
    peers.push_back(std::move(peer));
    return false;
  });
  const std::size_t open_in_shortage = open_descriptors(kestro.pid());
  limit.restore();
  const std::size_t waiting = peers.size();
  peers.clear();
  if (!held_back) return "the application took every peer (" + std::to_string(waiting) + ")";
  if (open_in_shortage + 8 > soft) {
    return "the peers took the application's last descriptors (" + std::to_string(open_in_shortage) + " of " +
           std::to_string(soft) + ")";
  }
  return "";
}

// Whether the application has closed every one of these connections.
bool all_dropped(const std::vector<UniqueFd>& peers) {
  return std::all_of(peers.begin(), peers.end(), [](const UniqueFd& peer) {
    char byte;
    return ::recv(peer.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
  });
}

// Whether every connection is still open on the application's side (it has neither answered nor dropped it).
bool all_still_open(const std::vector<UniqueFd>& peers) {
  return std::all_of(peers.begin(), peers.end(), [](const UniqueFd& peer) {
    char byte;
    return ::recv(peer.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  });
}

struct Case {
  std::string name;
  // Brings the fault about and answers what keeps it going while the probes run (nothing once it is over),
  // or a text when it could not be brought about.
  std::function<std::pair<std::shared_ptr<void>, std::string>(DesktopSession&, ChildProcess&)> fault;
  std::size_t owner_failure_lines;
  // Lines of the instance socket's reader, at most; it names a run of misbehaving peers once.
  std::size_t instance_lines;
  // Checked as soon as the later start has ended, with what keeps the fault going.
  std::function<std::string(const std::shared_ptr<void>&)> when_handed_over = [](const auto&) { return ""; };
  // Waits, before the lines are counted, until the application is done with the misbehaving peers.
  std::function<bool(const std::shared_ptr<void>&)> settled = [](const auto&) { return true; };
};

TEST(BusyChannels, MisbehavingPeersCostNothingButTheirOwnConnections) {
  const std::vector<Case> cases = {
      {"three peers of the instance socket that send nothing",
       [](DesktopSession& desktop, ChildProcess&) -> std::pair<std::shared_ptr<void>, std::string> {
         auto silent = std::make_shared<SilentPeers>();
         for (int i = 0; i < 3; ++i) silent->peers.push_back(connect_to(instance_socket(desktop)));
         const bool all = std::all_of(silent->peers.begin(), silent->peers.end(), [](auto& p) { return bool(p); });
         return {silent, all ? "" : "a silent peer could not connect"};
       },
       0, 1,
       // Read beside the silent peers, not after them: they are still waiting when the later start has
       // handed over its link.
       [](const std::shared_ptr<void>& fault) -> std::string {
         const auto& silent = *std::static_pointer_cast<SilentPeers>(fault);
         return all_still_open(silent.peers) ? "" : "the later start was read only after a silent peer was dropped";
       },
       [](const std::shared_ptr<void>& fault) {
         const auto& silent = *std::static_pointer_cast<SilentPeers>(fault);
         return eventually([&] { return all_dropped(silent.peers); });
       }},
      {"a peer of the instance socket that sends a byte at a time",
       [](DesktopSession& desktop, ChildProcess&) -> std::pair<std::shared_ptr<void>, std::string> {
         auto fd = connect_to(instance_socket(desktop));
         if (!fd) return {nullptr, "the trickling peer could not connect"};
         return {std::make_shared<TricklingPeer>(std::move(fd)), ""};
       },
       0, 1},
      {"a shortage of descriptors while peers wait on the owner socket",
       [](DesktopSession& desktop, ChildProcess& kestro) -> std::pair<std::shared_ptr<void>, std::string> {
         return {nullptr, run_out_of_descriptors(desktop, kestro)};
       },
       1, 1},
      // The second shortage is one of its own: reported again, and waited out from the shortest pause.
      {"two shortages of descriptors, one after the other, while peers wait on the owner socket",
       [](DesktopSession& desktop, ChildProcess& kestro) -> std::pair<std::shared_ptr<void>, std::string> {
         if (auto first = run_out_of_descriptors(desktop, kestro); !first.empty()) return {nullptr, first};
         // Over once the owner has taken every peer that waited and answers again.
         auto between = run_host(R"({"command":"get_settings"})", desktop.env());
         if (!between.out.starts_with(R"({"ok":true)")) return {nullptr, "no answer between: " + between.out + between.err};
         return {nullptr, run_out_of_descriptors(desktop, kestro, 2)};
       },
       2, 1},
      {"a shortage of descriptors while peers wait on the instance socket",
       [](DesktopSession& desktop, ChildProcess& kestro) -> std::pair<std::shared_ptr<void>, std::string> {
         return {nullptr, run_instance_out_of_descriptors(desktop, kestro)};
       },
       0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopSession desktop;
    ASSERT_EQ(desktop.failure(), "");
    desktop.write_settings(R"({"schemaVersion":1,"fixtureRecordWindows":true})");
    ChildProcess& kestro = desktop.start_kestro();
    const auto headless = [&](const std::string& request) { return run_host(request, desktop.env()); };
    // Served by the application itself (before it owns the settings, the host would answer from the file).
    ASSERT_TRUE(eventually([&] {
      return std::filesystem::exists(instance_socket(desktop)) && std::filesystem::exists(owner_socket(desktop)) &&
             headless(R"({"command":"get_settings"})").out.starts_with(R"({"ok":true)");
    })) << kestro.error_output();

    auto [fault, trouble] = c.fault(desktop, kestro);
    ASSERT_EQ(trouble, "") << kestro.error_output();

    // A later start hands its link over and ends; the running application follows the link.
    auto second = desktop.start_again({"kestro://settings/about"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(c.when_handed_over(fault), "");

    // A settings change routed to the application is applied on its main thread and answered.
    const std::string mark = nlohmann::json(c.name).dump();
    auto changed = headless(R"({"command":"update_settings","args":{"patch":{"fixtureProbe":)" + mark + "}}}");
    EXPECT_TRUE(changed.out.starts_with(R"({"ok":true)")) << changed.out << changed.err << kestro.error_output();
    auto read_back = headless(R"({"command":"get_settings"})");
    EXPECT_NE(read_back.out.find(R"("fixtureProbe":)" + mark), std::string::npos) << read_back.out;

    const auto opened_about = [&] {
      auto settings = nlohmann::json::parse(desktop.settings_text(), nullptr, false);
      if (!settings.is_object()) return false;
      auto tabs = settings.value("fixtureSettingsTabs", nlohmann::json::array());
      return std::find(tabs.begin(), tabs.end(), "about") != tabs.end();
    };
    EXPECT_TRUE(eventually(opened_about, 30s)) << desktop.settings_text() << kestro.error_output();

    EXPECT_TRUE(c.settled(fault));
    fault.reset();
    EXPECT_EQ(count_lines_starting(kestro.error_output(), "settings owner socket failed: "), c.owner_failure_lines)
        << kestro.error_output();
    EXPECT_LE(count_lines_starting(kestro.error_output(), "single instance: "), c.instance_lines)
        << kestro.error_output();
    EXPECT_FALSE(kestro.exit_status().has_value()) << kestro.error_output();
  }
}

}  // namespace
}  // namespace kestro::testing

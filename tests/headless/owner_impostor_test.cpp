// Other users on the same machine: a listener of another user at the owner socket's path, and the folders
// the host creates for itself.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings_sync/owner_lock.hpp"
#include "settings_sync/socket.hpp"
#include "support/host_process.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;
using namespace settings_sync;

// The child sets both its group and its user to this id, and the expected error text in the first
// test quotes it, so the two must change together.
constexpr uid_t kOtherUser = 65534;

// A process of another user that binds the socket in a folder anyone may write to, as a folder made under
// umask 000 is, and answers the first connection with made-up settings. It reports what it was sent.
class Impostor {
 public:
  // Two pipes join the processes: the child writes one byte on ready once it listens, and writes
  // what its first client sent on report_; if either pipe cannot be made, the object stays with no
  // child and listening() is false.
  explicit Impostor(const fs::path& socket) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(report_) != 0) return;
    pid_ = ::fork();
    // serve never returns, so only the parent runs the lines below; if fork fails, pid_ stays
    // negative and the read below sees end of file at once.
    if (pid_ == 0) serve(socket, ready[1]);
    ::close(ready[1]);
    ::close(report_[1]);
    char byte = 0;
    // The parent has closed its write end, so if the child exits before writing its byte the read
    // returns 0 rather than blocking, and listening_ stays false.
    listening_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  // Killing works whether or not the child already finished, and waitpid reaps it so no zombie
  // outlives the test.
  ~Impostor() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(report_[0]);
  }

  bool listening() const { return listening_; }

  // What the first connection sent, once the impostor has answered it.
  std::string received() {
    std::string out;
    char buffer[4096];
    // End of file comes only once the child exits, after answering a connection or when its
    // 60-second alarm ends it, so this may wait that long if the host never connects.
    for (ssize_t n; (n = ::read(report_[0], buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  [[noreturn]] void serve(const fs::path& socket, int ready) {
    // The group must be changed first, because after setuid the process may no longer change its
    // group; each failing step exits with its own code, though the parent only sees listening()
    // stay false.
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
    auto listener = listen_unix(socket);
    if (!listener || !set_blocking(listener->get())) ::_exit(4);
    // The ready byte is written only after the socket is bound and listening, so the host cannot
    // start before the path exists.
    if (::write(ready, "r", 1) != 1) ::_exit(5);
    ::alarm(60);
    UniqueFd connection(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection || !set_blocking(connection.get())) ::_exit(6);
    // The read timeout keeps a client that never closes its side from holding the child until the
    // alarm.
    if (!set_read_timeout(connection.get(), std::chrono::seconds(10))) ::_exit(7);
    // A request is read up to 1 << 20 = 1048576 bytes; a failed read is reported as an empty
    // string below.
    auto request = read_to_end(connection.get(), 1 << 20);
    (void)send_all(connection.get(), "{\"ok\":true,\"result\":{\"general\":{\"made\":\"up\"}}}\n");
    const std::string got = request ? *request : "";
    (void)!::write(report_[1], got.data(), got.size());
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int report_[2] = {-1, -1};
  bool listening_ = false;
};

// Root is needed because the impostor switches to another user's id.
TEST(OwnerClient, TreatsAListenerOfAnotherUserAsAFailedConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the listener as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0711);
  // The outer folder at 0711 lets the other user pass through it, and the config folder at 0777
  // lets that user bind the socket there.
  const fs::path config = dir / "config";
  fs::create_directories(config);
  ::chmod(config.c_str(), 0777);
  Impostor impostor(config / kOwnerSocketFileName);
  ASSERT_TRUE(impostor.listening());

  const HostRun answer =
      run_host(R"({"command":"update_settings","args":{"patch":{"general":{"launchAtLogin":true}}}})",
               {{"HOME", dir.path().string()},
                {"KESTRO_CONFIG_DIR", config.string()},
                {"KESTRO_APP_DATA_DIR", (dir / "data").string()}},
               HostLimits{.time_limit = std::chrono::seconds(30)});
  // The host must stop with status 1 and name both user ids instead of trusting the answer.
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(answer.out,
            "{\"error\":\"connect to Kestro settings owner: the listener runs as user 65534, not as user 0\","
            "\"ok\":false}\n");
  // Empty means no bytes of the patch were written to the impostor's connection.
  EXPECT_EQ(impostor.received(), "") << "the patch reached another user's listener";
  // The made-up settings must not be stored either.
  EXPECT_FALSE(fs::exists(config / "settings.json"));
}

// With umask 0 any folder made with default permissions would come out open to everyone, so 0700
// shows the host sets the mode itself.
TEST(HostFolders, AreCreatedPrivateWhateverTheFileCreationMask) {
  TempDir dir;
  const fs::path config = dir / "new" / "config";
  const fs::path data = dir / "fresh" / "data";
  const HostRun answer =
      run_host(R"({"command":"app_version"})",
               {{"HOME", dir.path().string()},
                {"KESTRO_CONFIG_DIR", config.string()},
                {"KESTRO_APP_DATA_DIR", data.string()}},
               HostLimits{.time_limit = std::chrono::seconds(30), .umask = 0});
  EXPECT_EQ(answer.status, 0) << answer.out;
  // The parents "new" and "fresh" are checked too, because the host has to create them along the
  // way; the temporary root itself is not.
  for (const fs::path& folder : {config, config.parent_path(), data, data.parent_path()}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    // The mask 07777 keeps the setuid, setgid and sticky bits, so any of those would also fail the
    // check.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
}

}  // namespace
}  // namespace kestro::testing

// The owner socket end to end inside one process: the test owner's server, raw connections, and the
// client against canned replies.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "settings_sync/client.hpp"
#include "settings_sync/owner_lock.hpp"
#include "settings_sync/server.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/test_owner.hpp"

namespace kestro::settings_sync {
namespace {

using testing::TempDir;
using testing::TestOwner;

// Sends `request` (half-closing when asked) and returns everything the server answers.
std::string exchange_raw(const std::filesystem::path& socket, std::string_view request, bool half_close = true) {
  auto connection = connect_unix(socket);
  if (!connection) return "connect failed: " + connection.error().text;
  if (!send_all(connection->get(), request)) return "send failed";
  if (half_close) ::shutdown(connection->get(), SHUT_WR);
  auto reply = read_to_end(connection->get(), 4 * kMaxMessageBytes);
  return reply ? *reply : "read failed: " + reply.error();
}

class OwnerServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestOwner::start(dir_.path());
    ASSERT_TRUE(started) << started.error();
    owner_ = std::move(*started);
  }
  std::filesystem::path socket() const { return dir_ / kOwnerSocketFileName; }

  TempDir dir_;
  std::unique_ptr<TestOwner> owner_;
};

std::string request_of_size(std::size_t size) {
  const std::string head = R"({"command":"get_settings","args":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(OwnerServer, AcceptsOneMebibyteAndRefusesOneByteMore) {
  const auto accepted = exchange_raw(socket(), request_of_size(kMaxMessageBytes));
  EXPECT_TRUE(accepted.starts_with(R"({"ok":true,"result":{"dictation":)")) << accepted.substr(0, 200);
  EXPECT_TRUE(accepted.ends_with("}\n"));
  EXPECT_EQ(exchange_raw(socket(), request_of_size(kMaxMessageBytes + 1)),
            "{\"ok\":false,\"error\":\"settings owner request exceeded 1 MiB\"}\n");
}

TEST_F(OwnerServer, AnswersBadRequestsAndRefusedCommandsWithOkFirst) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"({"ok":false,"error":"decode settings owner request: EOF while parsing a value at line 1 column 0"})"},
      {R"({"command":"app_version"})", R"({"ok":false,"error":"command app_version is not handled by the settings owner"})"},
      {R"({"command":"get_settings "})", R"({"ok":false,"error":"command get_settings  is not handled by the settings owner"})"},
      {R"({"command":"update_settings","args":{}})", R"({"ok":false,"error":"update_settings requires args.patch"})"},
      {R"({"command":"set_shortcut","args":{"accelerator":1}})", R"({"ok":false,"error":"missing args.accelerator"})"},
      {R"({"command":"remove_model"})", R"({"ok":false,"error":"missing args.modelId"})"},
  };
  for (const auto& [request, reply] : cases) EXPECT_EQ(exchange_raw(socket(), request), reply + "\n") << request;
}

TEST_F(OwnerServer, StalledClientIsAnsweredAfterTheReadTimeout) {
  EXPECT_EQ(exchange_raw(socket(), R"({"command":)", false),
            "{\"ok\":false,\"error\":\"read settings owner request: Resource temporarily unavailable (os error "
            "11)\"}\n");
}

TEST_F(OwnerServer, SocketIsPrivateAndRemovedWithTheServer) {
  struct stat info {};
  ASSERT_EQ(::stat(socket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  owner_.reset();
  EXPECT_FALSE(std::filesystem::exists(socket()));
}

TEST_F(OwnerServer, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ::chmod(dir_.path().c_str(), 0711);
  ::chmod(socket().c_str(), 0666);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    const auto reply = exchange_raw(socket(), R"({"command":"get_settings"})");
    if (reply.starts_with("connect failed")) ::_exit(2);
    // Closed without an answer: nothing arrives, the unread request resets the connection, or the
    // connection is already closed when the request is sent.
    const bool refused = reply.empty() || reply.starts_with("read failed") || reply == "send failed";
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a peer of another user got an answer";
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += entry.exists() ? 1 : 0;
  return count;
}

// A socket file removed under the running owner is bound again as often as it goes, and every new
// listener takes the place of the old one: nothing of the old ones stays open.
TEST_F(OwnerServer, BindsItsSocketAgainAnyNumberOfTimesWithoutGainingDescriptors) {
  const auto rebind = [&] {
    std::filesystem::remove(socket());
    auto rebound = owner_->server().rebind();
    return rebound && *rebound && exchange_raw(socket(), R"({"command":"get_settings"})").starts_with(R"({"ok":true)");
  };
  ASSERT_TRUE(rebind());
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(rebind()) << i;
  // Connection threads close their descriptors as they end.
  EXPECT_TRUE(testing::eventually([&] { return open_descriptors() <= before; })) << open_descriptors() << " > " << before;
}

TEST(OwnerServerStart, ReplacesAStaleSocketFile) {
  TempDir dir;
  {
    // A socket bound by an owner that ended without removing it.
    auto stale = listen_unix(dir / kOwnerSocketFileName);
    ASSERT_TRUE(stale) << stale.error();
  }
  ASSERT_TRUE(std::filesystem::exists(dir / kOwnerSocketFileName));
  auto owner = TestOwner::start(dir.path());
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_TRUE(exchange_raw(dir / kOwnerSocketFileName, R"({"command":"get_settings"})").starts_with(R"({"ok":true,)"));
}

// A listener that answers every connection with fixed bytes after reading the request (after `delay`),
// and records whether they went out.
class CannedOwner {
 public:
  CannedOwner(const std::filesystem::path& dir, std::string reply, std::chrono::milliseconds delay = {})
      : reply_(std::move(reply)), delay_(delay) {
    auto listener = listen_unix(dir / kOwnerSocketFileName);
    if (listener) listener_ = std::move(*listener);
    thread_ = std::thread([this] {
      for (;;) {
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
          if (stop_) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        set_blocking(connection.get());
        auto request = read_to_end(connection.get(), kMaxMessageBytes);
        if (request) received_ = *request;
        std::this_thread::sleep_for(delay_);
        delivered_ = static_cast<bool>(send_all(connection.get(), reply_));
        return;
      }
    });
  }
  ~CannedOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string received() const { return received_; }
  // Whether the reply went out (known once the owner has answered or failed to).
  bool delivered() {
    if (thread_.joinable()) thread_.join();
    return delivered_;
  }

 private:
  std::string reply_;
  std::chrono::milliseconds delay_;
  bool delivered_ = false;
  UniqueFd listener_;
  std::atomic<bool> stop_{false};
  std::string received_;
  std::thread thread_;
};

std::string route_outcome(const std::filesystem::path& dir, const NativeRequest& request) {
  auto route = route_or_acquire(dir, request);
  if (!route) return route.error();
  if (auto* forwarded = std::get_if<Forwarded>(&*route)) return "forwarded " + forwarded->result.dump();
  return "acquired";
}

// "process <id> (<program>)" of this test program, which plays the owner.
std::string this_process() {
  return "process " + std::to_string(::getpid()) + " (" + std::filesystem::read_symlink("/proc/self/exe").string() + ")";
}

TEST(OwnerClient, ReadsTheOwnersReplies) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"ok\":true}\n", "forwarded null"},
      {"{\"ok\":true,\"result\":{\"b\":1,\"a\":2}}\n", "forwarded {\"a\":2,\"b\":1}"},
      {"{\"ok\":false}\n", "settings owner rejected the command"},
      {"{\"ok\":false,\"error\":\"owner says no\"}\n", "owner says no"},
      // An owner that runs on and closes without a word (as a program image replaced in place might) gave
      // no reply to decode; one cut short is a reply that does not decode.
      {"", "read settings owner response: the settings owner, " + this_process() + ", closed the connection without an answer"},
      {"{\"ok\":tr", "decode settings owner response: EOF while parsing a value at line 1 column 8"},
      {"{\"ok\":true,\"result\":\"" + std::string(kMaxMessageBytes - 24, 'y') + "\"}\n", "forwarded-size"},
      {std::string(kMaxMessageBytes + 1, ' '), "settings owner response exceeded 1 MiB"},
  };
  for (const auto& [reply, expected] : cases) {
    TempDir dir;
    CannedOwner owner(dir.path(), reply);
    auto outcome = route_outcome(dir.path(), {"get_settings", Json::object({{"x", 1}})});
    if (expected == "forwarded-size") {
      EXPECT_EQ(reply.size(), kMaxMessageBytes);
      EXPECT_TRUE(outcome.starts_with("forwarded \"yyy"));
    } else {
      EXPECT_EQ(outcome, expected);
    }
    EXPECT_EQ(owner.received(), R"({"command":"get_settings","args":{"x":1}})");
  }
}

// An owner slower than the client's patience is waited for while it runs, and the client says so once;
// a client that gives up instead shuts its reading side first, so that the owner's late answer fails
// there and the owner, which acts only on an answer that went out, does nothing.
TEST(OwnerClient, WaitsForARunningOwnerOrGivesUpSoThatItsAnswerFails) {
  const std::string reply = "{\"ok\":true,\"result\":7}\n";
  const NativeRequest request{"get_settings", nullptr};
  {
    TempDir dir;
    CannedOwner owner(dir.path(), reply, std::chrono::milliseconds(1500));
    ::testing::internal::CaptureStderr();
    auto found = search_owner(dir.path(), request, {.patience = std::chrono::milliseconds(100)});
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(std::holds_alternative<Forwarded>(*found));
    EXPECT_EQ(std::get<Forwarded>(*found).result, Json(7));
    EXPECT_TRUE(owner.delivered());
    EXPECT_EQ(said, "kestro: the settings owner, " + this_process() + ", has not answered in 1 s; waiting for it while it runs\n");
  }
  {
    TempDir dir;
    CannedOwner owner(dir.path(), reply, std::chrono::milliseconds(1500));
    auto found = search_owner(dir.path(), request, {.give_up_after = std::chrono::milliseconds(100)});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "read settings owner response: Resource temporarily unavailable (os error 11)");
    EXPECT_FALSE(owner.delivered()) << "the owner's answer went out to a client that had given up";
  }
}

TEST(OwnerClient, TakesTheLockWhenNoOwnerListens) {
  TempDir dir;
  EXPECT_EQ(route_outcome(dir.path(), {"get_settings", nullptr}), "acquired");
  {
    // A socket file without a listener behind it counts as no owner.
    auto dead = listen_unix(dir / kOwnerSocketFileName);
    ASSERT_TRUE(dead);
  }
  EXPECT_EQ(route_outcome(dir.path(), {"get_settings", nullptr}), "acquired");
}

TEST(OwnerClient, HeldLockWithoutSocketIsUnavailableAfterAboutTwoSeconds) {
  TempDir dir;
  auto lock = SettingsOwnerLock::acquire(dir.path());
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(route_outcome(dir.path(), {"get_settings", nullptr}), kOwnerUnavailable);
}

TEST(OwnerClient, AnUnusableSocketPathFailsAtOnce) {
  TempDir dir;
  const auto deep = dir / std::string(120, 'd');
  std::filesystem::create_directories(deep);
  EXPECT_EQ(route_outcome(deep, {"get_settings", nullptr}),
            "connect to Kestro settings owner: path must be shorter than SUN_LEN");
}

// The holder of the lock as the system names it: the process, its program and its command line (here
// flock(1), which lets go once its command, reading our pipe, ends).
TEST(OwnerLock, NamesItsHolderWithItsProgramAndCommandLine) {
  TempDir dir;
  EXPECT_FALSE(lock_holder(dir.path()).has_value());
  const std::string lock_file = (dir / kOwnerLockFileName).string();
  testing::ChildProcess holder({"/usr/bin/flock", "--exclusive", "--close", lock_file, "/bin/cat"}, {});
  std::optional<LockHolder> named;
  ASSERT_TRUE(testing::eventually([&] { return (named = lock_holder(dir.path())).has_value(); }))
      << holder.error_output();
  EXPECT_EQ(named->pid, std::to_string(holder.pid()));
  EXPECT_EQ(named->program, "/usr/bin/flock");
  EXPECT_EQ(named->arguments, (std::vector<std::string>{"--exclusive", "--close", lock_file, "/bin/cat"}));
  EXPECT_EQ(named->description(), "process " + named->pid + " (/usr/bin/flock)");
  EXPECT_EQ((LockHolder{"42", "", {}}).description(), "process 42");
}

// Each shortage of descriptors is reported by its first attempt and starts at the shortest pause, which
// doubles up to the longest while it lasts; an attempt that finds no client waiting ends it.
TEST(ShortagePause, EachShortageIsReportedOnceAndStartsAtTheShortestPause) {
  using std::chrono::milliseconds;
  struct Step {
    bool meets;  // else: finds no client waiting
    bool report;
    milliseconds pause;
  };
  const std::vector<Step> steps = {
      {true, true, milliseconds(20)},   {true, false, milliseconds(40)},  {true, false, milliseconds(80)},
      {true, false, milliseconds(160)}, {true, false, milliseconds(320)}, {true, false, milliseconds(500)},
      {true, false, milliseconds(500)}, {false, false, {}},               {true, true, milliseconds(20)},
      {true, false, milliseconds(40)},  {false, false, {}},               {false, false, {}},
      {true, true, milliseconds(20)},
  };
  ShortagePause shortage;
  EXPECT_FALSE(shortage.lasts());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    if (!steps[i].meets) {
      shortage.end();
      EXPECT_FALSE(shortage.lasts());
      continue;
    }
    const auto attempt = shortage.meet();
    EXPECT_EQ(attempt.report, steps[i].report);
    EXPECT_EQ(attempt.pause, steps[i].pause);
    EXPECT_TRUE(shortage.lasts());
  }
}

TEST(OwnerLock, IsExclusiveAcrossOpenFilesAndPrivate) {
  TempDir dir;
  auto first = SettingsOwnerLock::acquire(dir / "nested" / "config");
  ASSERT_TRUE(first) << first.error();
  auto second = SettingsOwnerLock::try_acquire(dir / "nested" / "config");
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<SettingsOwnerLock::Held>(*second));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "nested" / "config" / kOwnerLockFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  first = fail("released");
  auto third = SettingsOwnerLock::try_acquire(dir / "nested" / "config");
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::holds_alternative<SettingsOwnerLock>(*third));
}

}  // namespace
}  // namespace kestro::settings_sync

namespace kestro::settings_sync {
namespace {

// A program started by the lock's holder must not keep the lock: the lock file is opened close-on-exec.
TEST(OwnerLock, IsNotInheritedByStartedPrograms) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto lock = SettingsOwnerLock::acquire(dir.path());
    if (!lock || ::write(ready[1], "x", 1) != 1) ::_exit(3);
    ::execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // Once the child has become `sleep`, its copy of the lock file is gone and the lock with it.
  bool granted = false;
  for (int attempt = 0; attempt < 200 && !granted; ++attempt) {
    auto again = SettingsOwnerLock::try_acquire(dir.path());
    granted = again && std::holds_alternative<SettingsOwnerLock>(*again);
    if (!granted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(granted) << "the started program still holds the lock";
}

}  // namespace
}  // namespace kestro::settings_sync

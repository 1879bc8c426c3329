// Later starts and headless commands that cannot reach the running application the usual way, against the
// real application: its instance folder gone, or another one for the later start, or its settings folder
// gone while it cannot put it back, or the application stopped (SIGSTOP). A later start never waits without
// end and never becomes a second owner; its links reach the running application, or it says that they did
// not and fails. A settings change answered ok is the running application's and reads back after a
// restart, one answered as failed is never made; the settings it had are never replaced by the defaults.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "settings_sync/owner_lock.hpp"
#include "support/child_process.hpp"
#include "support/count_of.hpp"
#include "support/desktop_process.hpp"
#include "support/host_process.hpp"
#include "support/process_control.hpp"
#include "support/require_display.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kStartLimit = 60s;

// The running application (the fixture front end, which records the settings tabs it is asked to show)
// in a folder of its own, and what reaches it.
class Running {
 public:
  Running() : env_(desktop_env(root_.path())) {
    for (const char* folder : {"tmp-a", "tmp-b", "runtime-b"}) {
      std::filesystem::create_directories(root_ / folder);
      std::filesystem::permissions(root_ / folder, std::filesystem::perms::owner_all);
    }
    std::filesystem::create_directories(config());
    std::ofstream(config() / "settings.json")
        << json{{"schemaVersion", 1}, {"fixtureRecordWindows", true}, {"general", {{"language", "de"}}}}.dump();
  }
  // Changes the environment of the application's next start (an empty value removes the entry).
  void change(const std::map<std::string, std::string>& changes) { env_ = env(changes); }

  const TempDir& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path instance_dir() const {
    return std::filesystem::path(env_.at("XDG_RUNTIME_DIR")) / "com.lanternforge.kestro";
  }
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& changes = {}) const {
    auto env = env_;
    for (const auto& [name, value] : changes) {
      if (value.empty()) {
        env.erase(name);
      } else {
        env[name] = value;
      }
    }
    return env;
  }

  ::testing::AssertionResult start() {
    app_.reset();
    app_ = std::make_unique<DesktopProcess>(std::vector<std::string>{}, env_, std::filesystem::path(),
                                            fixture_app_executable());
    if (!eventually([&] { return std::filesystem::exists(config() / settings_sync::kOwnerSocketFileName) &&
                                 ask(json{{"command", "get_settings"}}).value("ok", false); },
                    kStartLimit)) {
      return ::testing::AssertionFailure() << "the application does not answer: " << app_->error_text();
    }
    return ::testing::AssertionSuccess();
  }
  DesktopProcess& app() { return *app_; }

  // A later start of the application with `arguments`, in the environment with `changes`; a watchdog
  // ends it when it hangs.
  HostRun start_again(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& changes) {
    return run_program(fixture_app_executable(), arguments, "", env(changes), {.time_limit = 60s});
  }

  // The headless host's environment.
  std::map<std::string, std::string> host_env() const {
    auto host_env = env_;
    host_env["KESTRO_APP_DATA_DIR"] = (root_ / "host-data").string();
    return host_env;
  }

  // The headless host's answer to `request`.
  json ask(const json& request) const {
    const HostRun run = run_host(request.dump(), host_env());
    auto reply = json::parse(run.out, nullptr, false);
    if (!reply.is_object()) return {{"ok", false}, {"error", "unreadable reply: " + run.out + " / " + run.err}};
    return reply;
  }
  json settings() const { return ask(json{{"command", "get_settings"}})["result"]; }

  bool shows_tab(const std::string& tab) const {
    std::ifstream in(config() / "settings.json");
    auto saved = json::parse(in, nullptr, false);
    if (!saved.is_object()) return false;
    auto tabs = saved.value("fixtureSettingsTabs", json::array());
    return std::find(tabs.begin(), tabs.end(), tab) != tabs.end();
  }

 private:
  TempDir root_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<DesktopProcess> app_;
};

// Whether every thread of `pid` has stopped.
bool all_threads_stopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto state = text.find(") ");
    if (state == std::string::npos || text[state + 2] != 'T') return false;
    any = true;
  }
  return any;
}

// Stops a process until it goes (then SIGCONT, so that it can still be ended).
struct Stopped {
  pid_t pid;
  explicit Stopped(pid_t p) : pid(p) {
    ::kill(pid, SIGSTOP);
    eventually([&] { return all_threads_stopped(pid); });
  }
  ~Stopped() { ::kill(pid, SIGCONT); }
};

// Two later starts, each with a link of its own, end by themselves with status 0, and the running
// application follows both links.
std::string later_starts_reach_the_application(Running& running, const std::map<std::string, std::string>& changes) {
  for (const std::string tab : {"about", "general"}) {
    auto later = running.start_again({"kestro://settings/" + tab}, changes);
    if (later.timed_out) return "the later start for " + tab + " did not end: " + later.err;
    if (later.status != 0) return "the later start for " + tab + " ended with " + std::to_string(later.status) + ": " + later.err;
    if (!eventually([&] { return running.shows_tab(tab); }, kStartLimit)) return "the link to " + tab + " did not arrive";
  }
  return "";
}

// While the application is stopped and its settings folder is gone, a headless command changes a
// setting, which reaches the application by its abstract name; then the application goes on, answers
// and holds the change.
std::string a_change_while_the_folder_is_gone(Running& running) {
  json answer;
  {
    Stopped stopped(running.app().pid());
    if (!all_threads_stopped(running.app().pid())) return "the application did not stop";
    std::filesystem::remove_all(running.config());
    std::thread host([&] { answer = running.ask(json{{"command", "update_settings"},
                                                     {"args", {{"patch", {{"features", {{"marker", "answered"}}}}}}}}); });
    // Only widens the time in which the folder is gone; nothing depends on its length.
    std::this_thread::sleep_for(1s);
    ::kill(running.app().pid(), SIGCONT);
    host.join();
  }
  // The application answers, whether it or its watch puts the folder back first, and holds the change.
  if (!answer.value("ok", false)) return "the change was refused: " + answer.dump();
  if (running.settings()["features"]["marker"] != "answered") return "the application does not hold the answered change";
  return "";
}

TEST(LaterStarts, ReachTheRunningApplicationOrEndWithoutEverBecomingASecondOwner) {
  REQUIRE_DISPLAY();
  struct Case {
    std::string name;
    // The running application's environment, changed before it starts.
    std::function<std::map<std::string, std::string>(const std::filesystem::path& root)> running;
    std::function<std::string(Running&)> act;
  };
  const auto as_usual = [](const std::filesystem::path&) { return std::map<std::string, std::string>{}; };
  const std::vector<Case> cases = {
      {"its instance folder removed", as_usual,
       [](Running& running) {
         std::filesystem::remove_all(running.instance_dir());
         return later_starts_reach_the_application(running, {});
       }},
      {"another runtime folder for the later start", as_usual,
       [](Running& running) {
         return later_starts_reach_the_application(running, {{"XDG_RUNTIME_DIR", (running.root() / "runtime-b").string()}});
       }},
      {"another temporary folder for the later start, neither with a runtime folder",
       [](const std::filesystem::path& root) {
         return std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", (root / "tmp-a").string()}};
       },
       [](Running& running) {
         return later_starts_reach_the_application(running, {{"TMPDIR", (running.root() / "tmp-b").string()}});
       }},
      {"its settings folder gone while it is stopped", as_usual, a_change_while_the_folder_is_gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Running running;
    running.change(c.running(running.root().path()));
    ASSERT_TRUE(running.start());
    ASSERT_TRUE(running.ask(json{{"command", "update_settings"},
                                 {"args", {{"patch", {{"features", {{"before", "kept"}}}}}}}})
                    .value("ok", false));
    EXPECT_EQ(c.act(running), "") << running.app().error_text();
    EXPECT_TRUE(running.app().running()) << running.app().error_text();

    // What the application held, the settings it started with included, is what the next start reads.
    const json held = running.settings();
    EXPECT_EQ(held["general"]["language"], "de");
    EXPECT_EQ(held["features"]["before"], "kept");
    ASSERT_TRUE(running.start());
    const json after = running.settings();
    EXPECT_EQ(after["general"]["language"], "de") << after.dump();
    EXPECT_EQ(after["features"], held["features"]) << after.dump();
  }
}

json marker_change(const std::string& marker) {
  return {{"command", "update_settings"}, {"args", {{"patch", {{"features", {{"marker", marker}}}}}}}};
}

// A real headless host sending `request` on its own, its standard error and answer read as they come.
std::unique_ptr<ChildProcess> start_host(const Running& running, const json& request) {
  auto host = std::make_unique<ChildProcess>(std::vector<std::string>{kestro_executable(), "--kestro-headless-native-host"},
                                             running.host_env());
  EXPECT_TRUE(host->started());
  EXPECT_TRUE(host->write_input(request.dump()));
  host->close_input();
  return host;
}

json answer_of(ChildProcess& host) {
  auto answer = json::parse(host.read_line(), nullptr, false);
  return answer.is_object() ? answer : json{{"ok", false}, {"error", "no answer: " + host.error_output()}};
}

const std::string kStillWaiting = "has not answered in 30 s; waiting for it while it runs";

// The running application, stopped, and a real headless host that sends it a change meanwhile.
class StoppedApplication : public ::testing::Test {
 protected:
  ::testing::AssertionResult stop_and_send(const std::string& marker) {
    if (!running.start()) return ::testing::AssertionFailure() << "the application did not start";
    pid = running.app().pid();
    stopped.emplace(pid);
    if (!all_threads_stopped(pid)) return ::testing::AssertionFailure() << "the application did not stop";
    host = start_host(running, marker_change(marker));
    return ::testing::AssertionSuccess();
  }

  Running running;
  pid_t pid = -1;
  std::optional<Stopped> stopped;
  std::unique_ptr<ChildProcess> host;
};

// The host waits for the application as long as it lives (past the half minute after which it once gave
// up, answering a failure that the application then applied), and says once that it waits; the
// application that goes on applies the change and answers ok.
TEST_F(StoppedApplication, AChangeIsWaitedForWhileItLivesAndAnsweredAsMade) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(stop_and_send("after the wait"));
  ASSERT_TRUE(eventually([&] { return host->error_output().find(kStillWaiting) != std::string::npos || host->exit_status(); },
                         120s));
  ASSERT_FALSE(host->exit_status()) << "gave up on a living application: " << answer_of(*host).dump();
  // Longer than the host once waited for any answer.
  std::this_thread::sleep_for(5s);
  ASSERT_FALSE(host->exit_status()) << "gave up on a living application: " << answer_of(*host).dump();
  const std::string said = host->error_output();
  EXPECT_NE(said.find("the settings owner, process " + std::to_string(pid) + " ("), std::string::npos) << said;
  stopped.reset();

  const json answer = answer_of(*host);
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  EXPECT_EQ(host->wait(), 0);
  EXPECT_EQ(running.settings()["features"]["marker"], "after the wait");
  EXPECT_EQ(count_of(host->error_output(), kStillWaiting), 1u) << host->error_output();
}

// An application that ends without an answer leaves the change unapplied, and the answer is a failure
// that names it.
TEST_F(StoppedApplication, AChangeTheApplicationEndsWithoutAnsweringIsAnsweredAsNotMade) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(stop_and_send("never answered"));
  // Time to send the request into the stopped application's socket; nothing depends on its length.
  std::this_thread::sleep_for(3s);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(running.app().wait_exit(30s));
  stopped.reset();

  const json answer = answer_of(*host);
  EXPECT_EQ(host->wait(), answer.value("ok", false) ? 0 : 1);
  // Whichever way the host went (it may have found the application gone and made the change itself),
  // its answer is what the next start reads.
  ASSERT_TRUE(running.start());
  const bool applied = running.settings()["features"].value("marker", "") == "never answered";
  EXPECT_EQ(answer.value("ok", false), applied) << answer.dump();
  if (!applied) {
    EXPECT_NE(answer.value("error", "").find("process " + std::to_string(pid)), std::string::npos) << answer.dump();
  }
}

// A main thread held in a sleep by gdb (the other threads run on) until it goes.
struct MainThreadHung {
  std::thread debugger;
  explicit MainThreadHung(pid_t pid) {
    // Longer than a later start waits, and than it takes to start one.
    debugger = std::thread([pid] { (void)hold_main_thread(pid, 15); });
    eventually([&] { return thread_sleeps(pid, pid); }, std::chrono::minutes(4));
  }
  ~MainThreadHung() { debugger.join(); }
};

// A later start that the application does not take, stopped or with its main thread hung, ends with a
// failure status and a line that names the running process; when the application goes on, that start's
// link never opens, while the link of a later start it takes does.
TEST(LaterStarts, OneTheApplicationDoesNotTakeSaysSoAndItsLinkNeverOpens) {
  REQUIRE_DISPLAY();
  struct Case {
    std::string name;
    std::function<std::shared_ptr<void>(pid_t)> hold;  // holds the application up until what it gives goes
    std::function<bool(pid_t)> held;
  };
  const std::vector<Case> cases = {
      {"stopped", [](pid_t pid) { return std::make_shared<Stopped>(pid); }, all_threads_stopped},
      {"its main thread hung", [](pid_t pid) { return std::make_shared<MainThreadHung>(pid); },
       [](pid_t pid) { return thread_sleeps(pid, pid); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Running running;
    ASSERT_TRUE(running.start());
    const pid_t pid = running.app().pid();
    HostRun later;
    {
      auto holding = c.hold(pid);
      ASSERT_TRUE(c.held(pid));
      later = running.start_again({"kestro://settings/about"}, {});
    }
    EXPECT_FALSE(later.timed_out);
    EXPECT_EQ(later.status, 1) << later.err;
    EXPECT_NE(later.err.find("Kestro runs as process " + std::to_string(pid) + " ("), std::string::npos) << later.err;
    EXPECT_NE(later.err.find("which did not take this start within 5 s"), std::string::npos) << later.err;

    EXPECT_TRUE(running.app().wait_for_output("a later start gave up before it was taken", kStartLimit))
        << running.app().output();
    const HostRun taken = running.start_again({"kestro://settings/general"}, {});
    EXPECT_EQ(taken.status, 0) << taken.err;
    ASSERT_TRUE(eventually([&] { return running.shows_tab("general"); }, kStartLimit)) << running.app().output();
    EXPECT_FALSE(running.shows_tab("about")) << "the start reported as not taken was taken";
    EXPECT_TRUE(running.app().running()) << running.app().error_text();
  }
}

}  // namespace
}  // namespace kestro::testing

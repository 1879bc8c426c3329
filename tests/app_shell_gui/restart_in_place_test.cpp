// What the desktop application's restarts take along and what they leave behind, against the real
// application on a display of its own: its program file removed or replaced before it starts again,
// answers of the settings owner in flight, terminations that come before, while and just after it starts
// again, and later starts that come as it does. The restarts in place come from a storm of web-process
// kills, or, where the moment matters, from gdb, which stops the application where the test needs it and
// sends its main thread into the error the web engine logs for a web process that ended as it started.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_shell_gui/web_process_ends.hpp"
#include "settings_sync/client.hpp"
#include "settings_sync/owner_lock.hpp"
#include "settings_sync/socket.hpp"
#include "support/process_control.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {
namespace {

using nlohmann::json;

constexpr auto kLimit = std::chrono::seconds(60);

// The restarts of an application that tests stop and start again at chosen moments.
class Restarts : public WebProcessEnds {
 protected:
  // A test that fails while gdb still holds the application ends it, and with it gdb.
  ~Restarts() override {
    if (!debugger.joinable()) return;
    app->stop(std::chrono::seconds(1));
    debugger.join();
  }

  json ask(const json& request) const {
    const HostRun run = run_host(request.dump(), desktop->env());
    auto reply = json::parse(run.out, nullptr, false);
    return reply.is_object() ? reply : json{{"ok", false}, {"error", "unreadable reply: " + run.out + " / " + run.err}};
  }
  // The answer once the application answers again (a restart in place keeps the callers waiting).
  json settings_now() const { return ask({{"command", "get_settings"}}); }

  // gdb runs `commands` on the application in the background: `run` them, then `joined` for the output.
  void debug(std::vector<std::string> commands) {
    debugger = std::thread([this, commands = std::move(commands)] {
      auto ran = run_gdb(app->pid(), commands);
      debugged = ran ? *ran : ran.error();
    });
  }
  std::string joined() {
    if (debugger.joinable()) debugger.join();
    return debugged;
  }
  bool wait_for_file(const std::filesystem::path& file) const {
    return eventually([&] { return std::filesystem::exists(file); }, std::chrono::minutes(4));
  }

  // How the application ended, once it ended through its ordinary exit: its socket file removed, the
  // settings free for another owner.
  void ends_through_the_ordinary_exit() {
    ASSERT_TRUE(eventually([&] { return app->exit_status().has_value(); }, kLimit)) << app->error_output();
    EXPECT_EQ(*app->exit_status(), 0) << app->error_output();
    EXPECT_FALSE(std::filesystem::exists(desktop->config_dir() / settings_sync::kOwnerSocketFileName))
        << "the exit path did not run";
    auto lock = settings_sync::SettingsOwnerLock::try_acquire(desktop->config_dir());
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(std::holds_alternative<settings_sync::SettingsOwnerLock>(*lock)) << "the settings are still held";
  }

  TempDir scratch;
  std::thread debugger;
  std::string debugged;
};

// ---- The program file ------------------------------------------------------------------------------------

struct FileChange {
  const char* name;
  std::function<void(const std::filesystem::path& program)> change;
};

void PrintTo(const FileChange& given, std::ostream* out) { *out << given.name; }

// The name the system gives the process (its program file's, at a start by its path).
std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The application started from a folder of its own, whose program file the test then takes away: what
// restarts is the program that runs, whatever became of the file (one put in its place would record
// that it ran), under the name the process had.
class ProgramFile : public Restarts, public ::testing::WithParamInterface<FileChange> {
 protected:
  ProgramFile() {
    std::filesystem::copy_file(fixture_app_executable(), program());
    options.program = program().string();
  }
  std::filesystem::path program() const { return scratch / "kestro"; }
  std::filesystem::path record() const { return scratch / "the other program ran"; }
};

TEST_P(ProgramFile, WhateverBecameOfItTheRunningProgramStartsAgain) {
  const pid_t pid = app->pid();
  ASSERT_EQ(process_name(pid), "kestro");
  const std::filesystem::path other = scratch / "other";
  std::ofstream(other) << "#!/bin/sh\ntouch '" << record().string() << "'\n";
  std::filesystem::permissions(other, std::filesystem::perms::owner_all);
  GetParam().change(program());

  // The page asks for a restart: the same process comes back with its page and serves again.
  ASSERT_TRUE(ask({{"command", "update_settings"}, {"args", {{"patch", {{"fixtureRestartNow", true}}}}}}).value("ok", false));
  ASSERT_TRUE(eventually([&] { return app->exit_status() || (page_loads(*desktop) == 2 && settings_now().value("ok", false)); }, kLimit))
      << app->error_output();
  ASSERT_FALSE(app->exit_status()) << app->error_output();
  leaves_no_child_unreaped();
  EXPECT_EQ(process_name(pid), "kestro");

  // A web process that ends as it starts: the application starts again in place.
  ASSERT_NO_FATAL_FAILURE(storm_until_restarted(1, false));
  ASSERT_NO_FATAL_FAILURE(stays_up_answering_with_the_lost_page_line());
  EXPECT_EQ(app->pid(), pid);
  EXPECT_EQ(process_name(pid), "kestro");
  EXPECT_FALSE(std::filesystem::exists(record())) << "the program put in the file's place was started";
  EXPECT_EQ(count_of(app->error_output(), "restart: exec"), 0u) << app->error_output();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ProgramFile,
    ::testing::Values(FileChange{"removed", [](const auto& program) { std::filesystem::remove(program); }},
                      FileChange{"replaced", [](const auto& program) {
                                   std::filesystem::rename(program.parent_path() / "other", program);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Answers of the settings owner in flight ----------------------------------------------------------------

constexpr const char* kRestarting = "desktop shell: a new web process ended before it had started";

json marker_change(const std::string& marker) {
  return {{"command", "update_settings"}, {"args", {{"patch", {{"features", {{"marker", marker}}}}}}}};
}

// gdb's commands up to a stop where `function` is entered, once `ready` (a file) says that gdb waits for it.
std::vector<std::string> gdb_stop_in(const std::string& function, const std::filesystem::path& ready) {
  return {"break " + function, "shell touch '" + ready.string() + "'", "continue"};
}

std::vector<std::string> then_start_again(std::vector<std::string> commands) {
  for (auto& command : gdb_failed_web_process_start()) commands.push_back(std::move(command));
  return commands;
}

// A change that the settings owner's channel accepted and queued for the main thread when the restart
// began (gdb lets only its connection's thread run until the change is queued, then starts the restart
// on the main thread, which never runs the queue again): answered as not made, and not made; never a
// reply cut off.
TEST_F(Restarts, AChangeWaitingForTheMainThreadAtTheRestartIsAnsweredAsNotMadeAndIsNotMade) {
  const std::filesystem::path ready = scratch / "gdb waits";
  std::vector<std::string> commands = gdb_stop_in("kestro::settings_sync::run_change_on_main_thread", ready);
  for (const char* command : {"delete", "eval \"break kestro::platform::gtk::GtkShell::post thread %d\", $_thread",
                              "set scheduler-locking on", "continue", "finish", "set scheduler-locking off", "delete"}) {
    commands.emplace_back(command);
  }
  debug(then_start_again(std::move(commands)));
  ASSERT_TRUE(wait_for_file(ready)) << joined();
  const json answer = ask(marker_change("in flight"));
  ASSERT_TRUE(printed_while_running(kRestarted)) << app->error_output() << joined();
  joined();

  EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
  EXPECT_TRUE(answer.value("error", "").starts_with("wait for settings update: ")) << answer.dump();
  const json held = settings_now();
  ASSERT_TRUE(held.value("ok", false)) << held.dump() << app->error_output();
  EXPECT_FALSE(held["result"]["features"].contains("marker")) << held.dump();
}

// A change made whose answer is still going out when the restart begins (its client reads it only then,
// and the answer, with a large setting, is more than the connection holds): the restart waits for it, the
// client reads it whole, and the new start holds the change.
TEST_F(Restarts, AChangeMadeWhoseAnswerIsStillGoingOutAtTheRestartIsAnsweredInFull) {
  const std::string pad(400000, 'x');
  auto client = settings_sync::connect_unix(desktop->config_dir() / settings_sync::kOwnerSocketFileName);
  ASSERT_TRUE(client);
  json change = marker_change("in flight");
  change["args"]["patch"]["features"]["pad"] = pad;
  ASSERT_TRUE(settings_sync::send_all(client->get(), change.dump()));
  ASSERT_EQ(::shutdown(client->get(), SHUT_WR), 0);
  ASSERT_TRUE(eventually([&] { return desktop->settings_text().find("in flight") != std::string::npos; }, kLimit));

  debug(gdb_failed_web_process_start());
  ASSERT_TRUE(eventually([&] { return count_of(app->error_output(), kRestarting) == 1 || app->exit_status(); }, kLimit))
      << joined();
  auto reply = settings_sync::read_to_end(client->get(), 2 * settings_sync::kMaxMessageBytes);
  joined();
  ASSERT_TRUE(reply) << reply.error();
  const json answer = json::parse(*reply, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << reply->size() << " bytes that are no answer";
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump().substr(0, 300);
  ASSERT_TRUE(printed_while_running(kRestarted)) << app->error_output();
  const json held = settings_now();
  ASSERT_TRUE(held.value("ok", false)) << held.dump().substr(0, 300) << app->error_output();
  EXPECT_EQ(held["result"]["features"].value("marker", ""), "in flight");
}

// ---- Terminations ---------------------------------------------------------------------------------------

// Whether the process has a handler of its own for SIGTERM (its caught signals, /proc/<pid>/status).
bool catches_termination(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigCgt:")) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    return (caught >> (SIGTERM - 1)) & 1;
  }
  return false;
}

class Termination : public Restarts {};

// SIGTERM that comes while gdb holds the application, just before its main thread begins the restart:
// the application ends through its ordinary exit.
TEST_F(Termination, JustBeforeTheRestartEndsTheApplicationThroughItsOrdinaryExit) {
  debug(gdb_failed_web_process_start({"shell kill -TERM " + std::to_string(app->pid())}));
  joined();
  ASSERT_NO_FATAL_FAILURE(ends_through_the_ordinary_exit());
}

// SIGTERM while the restart waits for an answer still on its way (a client that sends its request
// slowly, which the owner waits for up to five seconds): the application ends instead of starting again.
TEST_F(Termination, WhileTheRestartWaitsForAnAnswerEndsTheApplicationInsteadOfStartingAgain) {
  auto slow = settings_sync::connect_unix(desktop->config_dir() / settings_sync::kOwnerSocketFileName);
  ASSERT_TRUE(slow);
  ASSERT_TRUE(settings_sync::send_all(slow->get(), R"({"command":)"));
  debug(gdb_failed_web_process_start());
  ASSERT_TRUE(eventually([&] { return count_of(app->error_output(), kRestarting) == 1 || app->exit_status(); }, kLimit))
      << joined();
  ::kill(app->pid(), SIGTERM);
  joined();
  ASSERT_NO_FATAL_FAILURE(ends_through_the_ordinary_exit());
  EXPECT_EQ(count_of(app->error_output(), kRestarted), 0u) << app->error_output();
}

// What the system gave the process's program image as it started it, which differs from one exec to the
// next (the address of its random bytes, of its vDSO).
std::string auxiliary_vector(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/auxv", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// SIGTERM just after the exec, before the new program image has a handler of its own (stopped there, as
// soon as its auxiliary vector shows the exec, while no handler of SIGTERM is set): the new image ends
// through its ordinary exit, not by the default action.
TEST_F(Termination, JustAfterTheExecEndsTheNewImageThroughItsOrdinaryExit) {
  const pid_t pid = app->pid();
  bool stopped_before_its_handler = false;
  for (int attempt = 0; attempt < 3 && !stopped_before_its_handler; ++attempt) {
    const std::size_t restarts = count_of(app->error_output(), kRestarted);
    const std::string image = auxiliary_vector(pid);
    debug(gdb_failed_web_process_start());
    // The moment lasts some hundred milliseconds: the new image loads the shell and opens the display first.
    ASSERT_TRUE(eventually([&] { return auxiliary_vector(pid) != image; }, kLimit)) << joined() << app->error_output();
    ::kill(pid, SIGSTOP);
    stopped_before_its_handler = !catches_termination(pid);
    if (stopped_before_its_handler) ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    joined();
    if (!stopped_before_its_handler) ASSERT_TRUE(printed_while_running(kRestarted, restarts + 1)) << app->error_output();
  }
  ASSERT_TRUE(stopped_before_its_handler) << "never stopped between the exec and the new image's handler";
  ASSERT_NO_FATAL_FAILURE(ends_through_the_ordinary_exit());
}

// ---- Later starts ---------------------------------------------------------------------------------------

struct StartMoment {
  const char* name;
  // gdb's commands up to the restart; `ready` is touched when the later start may come.
  std::function<std::vector<std::string>(const std::filesystem::path& ready)> until_the_restart;
};

class LaterStartAtARestart : public Restarts, public ::testing::WithParamInterface<StartMoment> {
 protected:
  LaterStartAtARestart() { settings = R"({"schemaVersion":1,"fixtureCountLoads":true,"fixtureRecordWindows":true})"; }

  bool shows_tab(const std::string& tab) const {
    auto saved = json::parse(desktop->settings_text(), nullptr, false);
    if (!saved.is_object()) return false;
    const auto tabs = saved.value("fixtureSettingsTabs", json::array());
    return std::find(tabs.begin(), tabs.end(), tab) != tabs.end();
  }
};

// A later start that comes as the application starts again in place is taken (by the program image that
// takes it, or its successor), and its link opens: its settings tab shows once Reload loads the pages.
TEST_P(LaterStartAtARestart, IsTakenAndItsLinkOpens) {
  const std::filesystem::path ready = scratch / "gdb waits";
  debug(then_start_again(GetParam().until_the_restart(ready)));
  ASSERT_TRUE(wait_for_file(ready)) << joined();
  const HostRun later = desktop->start_again({"kestro://settings/about"});
  ASSERT_TRUE(printed_while_running(kRestarted)) << app->error_output() << joined();
  joined();
  EXPECT_FALSE(later.timed_out);
  EXPECT_EQ(later.status, 0) << later.err;

  ASSERT_NO_FATAL_FAILURE(stays_up_answering_with_the_lost_page_line());
  EXPECT_FALSE(shows_tab("about")) << "a page loaded while the pages waited for Reload";
  ASSERT_NO_FATAL_FAILURE(choose_reload());
  EXPECT_TRUE(eventually([&] { return shows_tab("about"); }, kLimit)) << app->error_output();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, LaterStartAtARestart,
    ::testing::Values(
        // Taken (answered), and the main thread then starts again before it comes to the link.
        StartMoment{"taken_just_before",
                    [](const auto& ready) { return gdb_stop_in("kestro::deep_link::open_later_start", ready); }},
        // Read while the main thread is busy, which then starts again before it takes the start.
        StartMoment{"read_while_the_main_thread_is_busy",
                    [](const auto& ready) {
                      return std::vector<std::string>{"thread 1", "shell touch '" + ready.string() + "'",
                                                      "call (unsigned int)sleep(2)"};
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestro::testing

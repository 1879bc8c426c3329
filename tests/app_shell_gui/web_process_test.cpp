// The web process that the desktop application starts for its pages: how it paints, and what the
// application does when it ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_shell_gui/web_process_ends.hpp"
#include "support/count_of.hpp"
#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/process_control.hpp"
#include "support/process_tree.hpp"
#include "support/web_process_killer.hpp"

namespace kestro::testing {
namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

struct PaintingCase {
  const char* name;
  std::optional<std::string> chosen;  // the user's own value in the application's environment
  std::string painting;               // what the web process gets
};

class WebProcessPainting : public ::testing::TestWithParam<PaintingCase> {};

TEST_P(WebProcessPainting, PaintsWithTheProcessorUnlessTheUserChoseOtherwise) {
  const PaintingCase& given = GetParam();
  std::map<std::string, std::string> env;
  if (given.chosen) env[kCpuPainting] = *given.chosen;
  DesktopSession desktop({.env = env});
  ASSERT_EQ(desktop.failure(), "");
  ChildProcess& app = desktop.start_kestro();
  // A process is listed by its name once it runs the web engine's program; its environment is read
  // once /proc shows it (PATH is in every one the application starts).
  std::vector<pid_t> pages;
  ASSERT_TRUE(eventually([&] {
    pages = web_processes_under(app.pid());
    const auto started = [](pid_t page) { return environment_value(page, "PATH").has_value(); };
    return !pages.empty() && std::ranges::all_of(pages, started);
  })) << "no web process\n" << app.error_output();
  for (pid_t page : pages) EXPECT_EQ(environment_value(page, kCpuPainting), given.painting) << "web process " << page;
}

INSTANTIATE_TEST_SUITE_P(Choices, WebProcessPainting,
                         ::testing::Values(PaintingCase{"unset", std::nullopt, "1"}, PaintingCase{"gl", "0", "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed again and again, the web process that draws the pages: the application reloads after a pause,
// stops after a few ends in a row and shows a line with Reload in its window, and keeps running and
// answering all along; Reload brings the page back in one new process.
TEST_F(WebProcessEnds, AgainAndAgainTheApplicationStaysUpStopsReloadingAndOffersReload) {
  {
    WebProcessKiller killer(app->pid(), WebProcessKiller::Kill::OnceStarted);
    // The main window and the status HUD share the process; which of them the engine tells of its end
    // first, and so names in the line, is the engine's order.
    ASSERT_TRUE(printed_while_running("window ended (crashed or killed); it ended 4 times in a row")) << app->error_output();
    killer.stop();
    EXPECT_GE(killer.kills(), 4);
  }
  const std::string output = app->error_output();
  EXPECT_EQ(count_of(output, "desktop shell: the web process of the main window ended (crashed or killed); loading its page again"), 3u)
      << output;
  ASSERT_NO_FATAL_FAILURE(stays_up_answering_with_the_lost_page_line());
  EXPECT_TRUE(web_processes_under(app->pid()).empty()) << "loading went on";
  reload_brings_the_page_back();
}

// Every web process killed as soon as it appears: a new one dies while it starts, before it has told
// WebKit its process id, which WebKit ends the application for. The application starts again in place
// instead (the same process), its pages waiting for Reload, and keeps its icon, its shortcut and the
// settings, reaps the web engine's processes that the image before it started and holds no more
// descriptors; then a GLib warning on its main thread, a second storm with Reload chosen, and Reload once
// the killing is over, which brings the page back.
TEST_F(WebProcessEnds, KilledWhileItStartsTheApplicationStartsAgainInPlaceAsOftenAsItTakes) {
  const pid_t pid = app->pid();
  ASSERT_NO_FATAL_FAILURE(storm_until_restarted(1, false));
  ASSERT_NO_FATAL_FAILURE(stays_up_answering_with_the_lost_page_line());
  keeps_its_icon_and_its_shortcut(2);
  EXPECT_EQ(page_loads(*desktop), 1) << "a page loaded while the pages waited for Reload";
  leaves_no_child_unreaped();
  const std::size_t descriptors = open_descriptors(pid);

  // The classic log API on the main thread, which GLib once counted as still inside the fatal log.
  auto logged = log_glib_warning(pid, "a warning from the test");
  ASSERT_TRUE(logged) << logged.error();
  ASSERT_TRUE(printed_while_running("a warning from the test")) << app->error_output();
  ASSERT_NO_FATAL_FAILURE(stays_up_answering_with_the_lost_page_line());

  ASSERT_NO_FATAL_FAILURE(storm_until_restarted(2, true));
  ASSERT_NO_FATAL_FAILURE(stays_up_answering_with_the_lost_page_line());
  leaves_no_child_unreaped();
  // As many as after the first, once a connection that answered a moment ago has closed.
  EXPECT_TRUE(eventually([&] { return open_descriptors(pid) <= descriptors; }))
      << open_descriptors(pid) << " descriptors after the second restart, " << descriptors << " after the first";
  reload_brings_the_page_back(2);
  keeps_its_icon_and_its_shortcut(3);
  EXPECT_EQ(app->pid(), pid);
  EXPECT_EQ(count_of(app->error_output(), "desktop shell: a new web process ended before it had started"), 2u)
      << app->error_output();
}

// A web process that ends while the application has two descriptors left: no new one is started until
// enough are free again (GLib would end the application in the middle of its launch), the window says so,
// and the page comes back once the limit is raised.
TEST_F(WebProcessEnds, EndedWithTwoDescriptorsLeftThePageWaitsForDescriptorsAndComesBack) {
  const pid_t pid = app->pid();
  const auto pages = web_processes_under(pid);
  ASSERT_EQ(pages.size(), 1u);
  const auto was = limit_descriptors(pid, open_descriptors(pid) + 2);
  ASSERT_TRUE(was) << was.error();
  ::kill(pages.front(), SIGKILL);
  ASSERT_TRUE(printed_while_running("desktop shell: too few free descriptors to start a web process")) << app->error_output();
  EXPECT_TRUE(eventually([&] { return shows_the_lost_page_line(*x, main); })) << "no line in the main window";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_FALSE(app->exit_status()) << app->error_output();
  EXPECT_TRUE(web_processes_under(pid).empty()) << "a web process was started without the descriptors for it";

  ASSERT_TRUE(limit_descriptors(pid, *was));
  ASSERT_TRUE(printed_while_running("desktop shell: enough descriptors are free again; loading the pages")) << app->error_output();
  EXPECT_TRUE(eventually([&] { return page_loads(*desktop) == 2; })) << app->error_output();
  EXPECT_TRUE(eventually([&] { return !shows_the_lost_page_line(*x, main); }));
  const auto answer = run_host(R"({"command":"get_settings"})", desktop->env());
  EXPECT_TRUE(answer.out.starts_with(R"({"ok":true)")) << answer.out << answer.err;
  keeps_its_icon_and_its_shortcut(1);
  auto logged = log_glib_warning(pid, "a warning after the shortage");
  ASSERT_TRUE(logged) << logged.error();
  EXPECT_TRUE(printed_while_running("a warning after the shortage")) << app->error_output();
}

}  // namespace
}  // namespace kestro::testing

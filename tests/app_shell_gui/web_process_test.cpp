// The web process that the desktop application starts for its pages: how it paints, and what the
// application does when it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/count_of.hpp"
#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/process_tree.hpp"
#include "support/web_process_killer.hpp"
#include "support/x_probe.hpp"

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

// Whether the window shows the line that stands in for its page: its text across the middle of the window,
// where the fixture page draws nothing.
bool shows_the_lost_page_line(XProbe& x, XProbe::WindowId window) {
  const XCapture shot = x.capture(window);
  int ink = 0;
  for (int y = shot.height / 2 - 20; y >= 0 && y < shot.height / 2 + 20; ++y) {
    for (int column = 0; column < shot.width; ++column) {
      const auto pixel = shot.at(column, y);
      ink += pixel.red + pixel.green + pixel.blue < 250;
    }
  }
  return ink > 100;
}

int page_loads(const DesktopSession& desktop) {
  auto settings = nlohmann::json::parse(desktop.settings_text(), nullptr, false);
  return settings.is_object() ? settings.value("fixturePageLoads", 0) : 0;
}

// The real application, its main window's page loaded once (the fixture page counts its loads), killed
// again and again.
class WebProcessEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(desktop.failure(), "");
    desktop.write_settings(R"({"schemaVersion":1,"fixtureCountLoads":true})");
    app = &desktop.start_kestro();
    x.emplace(desktop.display());
    ASSERT_TRUE(x->connected());
    ASSERT_TRUE(eventually([&] {
      main = x->find_window("Kestro").value_or(0);
      return main && x->is_viewable(main) && page_loads(desktop) == 1;
    })) << app->error_output();
  }

  // Whether the application printed `line` before it ended, if it did.
  bool printed_while_running(const std::string& line) {
    const bool printed = eventually([&] { return app->exit_status() || app->error_output().find(line) != std::string::npos; },
                                    std::chrono::minutes(2));
    return printed && !app->exit_status();
  }

  // Still up and the settings owner, answering a second process, with the line in its main window.
  void stays_up_answering_with_the_lost_page_line() {
    ASSERT_FALSE(app->exit_status()) << "the application ended: " << app->error_output();
    const auto answer = run_host(R"({"command":"get_settings"})", desktop.env());
    EXPECT_TRUE(answer.out.starts_with(R"({"ok":true)")) << answer.out << answer.err;
    EXPECT_TRUE(eventually([&] { return shows_the_lost_page_line(*x, main); })) << "no line in the main window";
  }

  // Reload has the focus in the window with the line: Return chooses it, and the page comes back in one
  // new web process.
  void reload_brings_the_page_back() {
    const int loads_before = page_loads(desktop);
    ASSERT_TRUE(eventually([&] {
      if (x->active_window() == main) return true;
      x->activate(main);
      return false;
    }));
    x->press_keys({"Return"});
    EXPECT_TRUE(eventually([&] { return page_loads(desktop) > loads_before; })) << app->error_output();
    EXPECT_TRUE(eventually([&] { return !shows_the_lost_page_line(*x, main); }));
    EXPECT_EQ(web_processes_under(app->pid()).size(), 1u);
    EXPECT_FALSE(app->exit_status()) << app->error_output();
  }

  DesktopSession desktop;
  ChildProcess* app = nullptr;
  std::optional<XProbe> x;
  XProbe::WindowId main = 0;
};

// Killed again and again, the web process that draws the pages: the application reloads after a pause,
// stops after a few ends in a row and shows a line with Reload in its window, and keeps running and
// answering all along; Reload brings the page back in one new process.
TEST_F(WebProcessEnds, AgainAndAgainTheApplicationStaysUpStopsReloadingAndOffersReload) {
  {
    WebProcessKiller killer(app->pid(), WebProcessKiller::Kill::OnceStarted);
    ASSERT_TRUE(printed_while_running(
        "desktop shell: the web process of the main window ended (crashed or killed); it ended 4 times in a row"))
        << app->error_output();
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

// Every web process killed as soon as it appears, for a while: the first reload's process dies while it
// starts, before it has told WebKit its process id, which WebKit takes for a fault of the application.
// The application outlives that, stops loading at once, keeps running and answering, and once the
// killing is over Reload brings the page back.
TEST_F(WebProcessEnds, KilledWhileItStartsTheApplicationStaysUpAndOffersReload) {
  const std::string failed_start = "desktop shell: a new web process ended before it had started";
  {
    WebProcessKiller killer(app->pid(), WebProcessKiller::Kill::AsSoonAsSeen);
    ASSERT_TRUE(printed_while_running(failed_start)) << app->error_output();
    // The killing goes on a while after: nothing the application does meanwhile starts another process.
    const int kills = killer.kills();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    killer.stop();
    EXPECT_EQ(killer.kills(), kills) << "a web process was started while the pages waited for Reload";
  }
  EXPECT_EQ(count_of(app->error_output(), failed_start), 1u) << app->error_output();
  ASSERT_NO_FATAL_FAILURE(stays_up_answering_with_the_lost_page_line());
  reload_brings_the_page_back();
}

}  // namespace
}  // namespace kestro::testing

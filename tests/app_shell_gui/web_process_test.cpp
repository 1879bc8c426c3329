// The web process that the desktop application starts for its pages: how it paints, and what the
// application does when it ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/count_of.hpp"
#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/process_tree.hpp"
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

// The descriptor a web process is given as its last argument: the socket on which it tells WebKit its
// process id, closed once it has (the number may then be used for something else).
std::optional<std::string> pid_socket_of(pid_t page) {
  std::ifstream file("/proc/" + std::to_string(page) + "/cmdline", std::ios::binary);
  std::string argument, last;
  while (std::getline(file, argument, '\0')) last = argument;
  if (last.empty() || last.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(page) + "/fd/" + last, error);
  return error ? std::string() : target.string();
}

// Kills every web process of the application every 20 ms while it lives, each once it has told WebKit
// who it is. One killed before that ends the whole application inside WebKit ("readPIDFromPeer:
// Unexpected short read from PID socket"), whatever the application does: no pause helps against a
// process that dies while it starts, so that case is left out.
class WebProcessKiller {
 public:
  explicit WebProcessKiller(pid_t application)
      : thread_([this, application] {
          std::map<pid_t, std::string> pid_sockets;  // as first seen
          while (!stop_) {
            for (pid_t page : web_processes_under(application)) {
              const auto now = pid_socket_of(page);
              if (!now) continue;
              const auto first = pid_sockets.emplace(page, *now).first->second;
              const bool reported = !first.starts_with("socket:") || *now != first;
              if (reported) kills_ += ::kill(page, SIGKILL) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~WebProcessKiller() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int kills() const { return kills_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> kills_{0};
  std::thread thread_;
};

// Killed again and again, the web process that draws the pages: the application reloads after a pause,
// stops after a few ends in a row and shows a line with Reload in its window, and keeps running and
// answering all along; Reload brings the page back in one new process.
TEST(WebProcessEnds, AgainAndAgainTheApplicationStaysUpStopsReloadingAndOffersReload) {
  DesktopSession desktop;
  ASSERT_EQ(desktop.failure(), "");
  desktop.write_settings(R"({"schemaVersion":1,"fixtureCountLoads":true})");
  ChildProcess& app = desktop.start_kestro();
  XProbe x(desktop.display());
  ASSERT_TRUE(x.connected());
  XProbe::WindowId main = 0;
  ASSERT_TRUE(eventually([&] {
    main = x.find_window("Kestro").value_or(0);
    return main && x.is_viewable(main) && page_loads(desktop) == 1;
  })) << app.error_output();

  const std::string gave_up = "desktop shell: the web process of the main window ended (crashed or killed); it ended 4 times in a row";
  {
    WebProcessKiller killer(app.pid());
    ASSERT_TRUE(eventually([&] { return app.exit_status() || app.error_output().find(gave_up) != std::string::npos; },
                           std::chrono::minutes(2)))
        << app.error_output();
    killer.stop();
    EXPECT_GE(killer.kills(), 4);
  }
  ASSERT_FALSE(app.exit_status()) << "the application ended: " << app.error_output();
  const std::string output = app.error_output();
  EXPECT_EQ(count_of(output, "desktop shell: the web process of the main window ended (crashed or killed); loading its page again"), 3u)
      << output;

  // Still the settings owner, answering a second process.
  const auto answer = run_host(R"({"command":"get_settings"})", desktop.env());
  EXPECT_TRUE(answer.out.starts_with(R"({"ok":true)")) << answer.out << answer.err;
  EXPECT_TRUE(eventually([&] { return shows_the_lost_page_line(x, main); })) << "no line in the main window";
  EXPECT_TRUE(web_processes_under(app.pid()).empty()) << "loading went on";

  // Reload has the focus in the window: Return chooses it.
  const int loads_before = page_loads(desktop);
  ASSERT_TRUE(eventually([&] {
    if (x.active_window() == main) return true;
    x.activate(main);
    return false;
  }));
  x.press_keys({"Return"});
  EXPECT_TRUE(eventually([&] { return page_loads(desktop) > loads_before; })) << app.error_output();
  EXPECT_TRUE(eventually([&] { return !shows_the_lost_page_line(x, main); }));
  EXPECT_EQ(web_processes_under(app.pid()).size(), 1u);
  EXPECT_FALSE(app.exit_status()) << app.error_output();
}

}  // namespace
}  // namespace kestro::testing

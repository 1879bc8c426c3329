// The web process that the desktop application starts for its pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "support/desktop_session.hpp"
#include "support/process_tree.hpp"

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

}  // namespace
}  // namespace kestro::testing

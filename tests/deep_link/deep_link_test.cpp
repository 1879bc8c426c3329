/*
 * Tests how URL texts become deep links and how they are routed. `outcome` runs a text through
 * `app::parse_url` and then `parse_deep_link`, and names the setup step, the settings tab or the
 * refusal's message. The `DeepLinks` fixture builds a `DesktopApp` on a `FakeShell` and installs
 * the recorder's three routes with `setup` on the shell's main thread. The tests then feed later
 * starts or launch URLs and compare the recorded route calls with what was printed to standard
 * error. `open_later_start` before `setup` fails with "deep links are not set up".
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/desktop_app.hpp"
#include "deep_link/deep_link.hpp"
#include "platform/fake_shell.hpp"

namespace kestro::deep_link {
namespace {

using Lines = std::vector<std::string>;
using settings::SettingsTab;

// What a URL comes to: "setup <n>", "settings <tab>", or the refusal's message.
std::string outcome(const std::string& text) {
  // A text the URL parser refuses never reaches the deep-link parser, so its outcome is "not a
  // URL" rather than a deep-link message.
  auto url = app::parse_url(text);
  if (!url) return "not a URL";
  auto link = parse_deep_link(*url);
  if (!link) return std::string(message(link.error()));
  // A link that is not a `SetupStep` is read as a `SettingsTab`; `std::get` would throw if the
  // variant held anything else.
  if (const auto* step = std::get_if<SetupStep>(&*link)) return "setup " + std::to_string(step->number);
  return "settings " + std::string(settings::settings_tab_text(std::get<SettingsTab>(*link)));
}

TEST(DeepLink, AcceptsOnlyTheCanonicalFormOfEachScreen) {
  struct Case {
    std::string url;
    std::string outcome;
  };
  // Steps are numbered by the key, not by the row: "permissions" gives 7 and "shortcut" 8, and no
  // key in this table gives 6.
  const std::vector<Case> cases = {
      {"kestro://setup/welcome", "setup 1"},
      {"kestro://setup/language", "setup 2"},
      {"kestro://setup/model", "setup 3"},
      {"kestro://setup/after-dictation", "setup 4"},
      {"kestro://setup/smart-turn", "setup 5"},
      {"kestro://setup/permissions", "setup 7"},
      {"kestro://setup/shortcut", "setup 8"},
      {"kestro://setup/all-set", "setup 9"},
      {"kestro://settings/general", "settings general"},
      {"kestro://settings/dictation", "settings dictation"},
      {"kestro://settings/features", "settings features"},
      {"kestro://settings/permissions", "settings permissions"},
      {"kestro://settings/about", "settings about"},
      // The parser lower-cases the scheme, drops tabs, resolves "." and takes an empty port as none.
      {"KESTRO://setup/model", "setup 3"},
      {"kestro://setup/wel\tcome", "setup 1"},
      {"kestro://setup/%2e/welcome", "setup 1"},
      {"kestro://setup:/welcome", "setup 1"},
      {"kestro://@setup/welcome", "setup 1"},
      {"https-not://setup/welcome", "wrong scheme"},
      {"kestrO2://setup/welcome", "wrong scheme"},
      {"kestro://setup/welcome?", "query strings and fragments are not accepted"},
      {"kestro://setup/welcome#", "query strings and fragments are not accepted"},
      {"kestro://setup/welcome?step=1", "query strings and fragments are not accepted"},
      {"kestro://user@setup/welcome", "authority includes userinfo or port"},
      {"kestro://:secret@setup/welcome", "authority includes userinfo or port"},
      {"kestro://setup:8080/welcome", "authority includes userinfo or port"},
      {"kestro:setup/welcome", "missing authority"},
      {"kestro:/setup/welcome", "missing authority"},
      {"kestro:///welcome", "missing authority"},
      {"kestro://setup", "missing screen key"},
      {"kestro://setup/", "missing screen key"},
      {"kestro://setup//welcome", "missing screen key"},
      {"kestro://setup/welcome/", "extra path segment"},
      {"kestro://settings/about/more", "extra path segment"},
      {"kestro://Setup/model", "unknown authority"},
      {"kestro://onboarding/welcome", "unknown authority"},
      {"kestro://setup/Model", "unknown screen key"},
      {"kestro://setup/%77elcome", "unknown screen key"},
      {"kestro://setup/about", "unknown screen key"},
      {"kestro://settings/welcome", "unknown screen key"},
  };
  // The URL is streamed with each mismatch so that a failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.url), c.outcome) << c.url;
  // `canonical_url` joins authority and key into the same form the table accepts.
  EXPECT_EQ(canonical_url("settings", "about"), "kestro://settings/about");
}

// Records one line per route call, in call order, under one mutex. A non-empty `setup_error` or
// `settings_error` makes the matching route still record its line, then fail with that text.
struct RecordingRoutes {
  std::mutex mutex;
  Lines routed;
  std::string setup_error;
  std::string settings_error;

  // The three callbacks are the setup route (given the step number), the settings route (given the
  // tab) and the bring-forward route; each one captures `this`.
  Routes routes() {
    return {[this](app::AppHandle&, std::uint8_t step) -> Status {
              std::lock_guard lock(mutex);
              routed.push_back("setup " + std::to_string(step));
              if (!setup_error.empty()) return fail(setup_error);
              return {};
            },
            [this](app::AppHandle&, SettingsTab tab) -> Status {
              std::lock_guard lock(mutex);
              routed.push_back("settings " + std::string(settings::settings_tab_text(tab)));
              if (!settings_error.empty()) return fail(settings_error);
              return {};
            },
            [this](app::AppHandle&) {
              std::lock_guard lock(mutex);
              routed.push_back("bring forward");
            }};
  }
  // Hands back the recorded lines and empties the list, so each check sees only the calls since
  // the previous one.
  Lines taken() {
    std::lock_guard lock(mutex);
    return std::exchange(routed, {});
  }
};

struct DeepLinks : ::testing::Test {
  std::shared_ptr<platform::FakeShell> shell = std::make_shared<platform::FakeShell>();
  // One worker thread and one blocking thread keep the app small.
  app::DesktopApp app{shell, {.worker_threads = 1, .blocking_threads = 1}};
  RecordingRoutes recorder;

  // Runs `job` on the shell's main thread and waits for it and for the work it posted.
  void on_main(std::function<void()> job) {
    ASSERT_TRUE(shell->post(std::move(job)));
    // The second drain runs whatever the job posted while the first one ran. Without it, window
    // work queued by a route would still be pending when the test checks.
    shell->drain();
    shell->drain();
  }
};

TEST_F(DeepLinks, ALaterStartRoutesItsGoodUrlsAndPrintsOneLineForEachBadOne) {
  // Standard error is captured only after `setup`, so anything `setup` prints stays out of the
  // comparison.
  on_main([&] { setup(app, recorder.routes()); });
  ::testing::internal::CaptureStderr();
  // A bad URL in a start does not spoil the others: the start still succeeds, prints one line for
  // the bad URL and routes the good one.
  on_main([&] { EXPECT_TRUE(open_later_start(app, {{"kestro://setup/Model", "kestro://settings/about"}, false})); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "deep link: ignored kestro://setup/Model: unknown screen key\n");
  EXPECT_EQ(recorder.taken(), Lines{"settings about"});

  // The line shows the URL as parsed: the scheme in lower case, controls and tabs gone, escapes kept.
  ::testing::internal::CaptureStderr();
  // Traced: the scheme becomes "kestro" and the tab is dropped, giving ".../welcome/". The escape
  // character is shown as %1B, and the query rejection is reported rather than the extra path
  // segment.
  on_main([&] { EXPECT_TRUE(open_later_start(app, {{"KESTRO://setup/wel\tcome/\u001b[31m?x"}, false})); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "deep link: ignored kestro://setup/welcome/%1B[31m?x: query strings and fragments are not accepted\n");
}

// A later start with a text that is not a URL is refused whole: none of its links is followed, and the
// refusal is its caller's to tell.
TEST_F(DeepLinks, ALaterStartWithATextThatIsNotAUrlFollowsNoneOfItsLinks) {
  on_main([&] { setup(app, recorder.routes()); });
  // Each start but the last puts a good link before a text that does not parse; the empty string
  // is not a URL either.
  const std::vector<Lines> starts = {
      {"kestro://setup/welcome", "no scheme"},
      {"kestro://setup/welcome", "kestro://u@/x"},
      {""},
  };
  for (const auto& links : starts) {
    ::testing::internal::CaptureStderr();
    Status opened;
    on_main([&] { opened = open_later_start(app, {links, false}); });
    // Nothing is printed and the good first link is not routed either, so the whole start is
    // parsed before any link is followed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << links.back();
    ASSERT_FALSE(opened) << links.back();
    EXPECT_TRUE(opened.error().starts_with("invalid URL: ")) << opened.error();
    EXPECT_EQ(recorder.taken(), Lines{}) << links.back();
  }
}

// A later start, whichever way it reached the application: its links, else a window brought forward; a
// login item's start asks for nothing.
TEST_F(DeepLinks, ALaterStartFollowsItsLinksElseBringsAWindowForward) {
  struct Case {
    LaterStart start;
    Lines routed;
  };
  // A start with no links brings a window forward. A login item's start routes nothing, even when
  // it carries links.
  const std::vector<Case> cases = {
      {{{"kestro://settings/about", "kestro://setup/model"}, false}, {"settings about", "setup 3"}},
      {{{}, false}, {"bring forward"}},
      {{{}, true}, {}},
      {{{"kestro://settings/about"}, true}, {}},
  };
  // Called before `setup`, the start is refused outright.
  EXPECT_EQ(open_later_start(app, {}).error(), "deep links are not set up");
  on_main([&] { setup(app, recorder.routes()); });
  for (const auto& c : cases) {
    on_main([&] { EXPECT_TRUE(open_later_start(app, c.start)); });
    EXPECT_EQ(recorder.taken(), c.routed) << c.start.links.size() << " links, login item " << c.start.login_item;
  }
  // URL parse failures come back as "invalid URL: " followed by the parser's reason.
  EXPECT_EQ(open_later_start(app, {{"kestro://[::1"}, false}).error(), "invalid URL: unclosed IPv6 address");
}

TEST_F(DeepLinks, RouteFailuresNameTheUrl) {
  recorder.setup_error = "main window missing";
  recorder.settings_error = "schedule on main thread: the main loop has ended";
  on_main([&] { setup(app, recorder.routes()); });
  ::testing::internal::CaptureStderr();
  // A failing route does not stop the next link: both routes run (checked below), and each failure
  // is printed with its URL.
  on_main([&] { EXPECT_TRUE(open_later_start(app, {{"kestro://setup/permissions", "kestro://settings/general"}, false})); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "deep link: setup route failed for kestro://setup/permissions: main window missing\n"
            "deep link: settings route failed for kestro://settings/general: schedule on main thread: the main loop "
            "has ended\n");
  EXPECT_EQ(recorder.taken(), (Lines{"setup 7", "settings general"}));
}

TEST_F(DeepLinks, LaunchUrlsAreDispatchedAtSetUpAndTheirWindowWorkRunsAfterIt) {
  // A good URL and one with an unknown screen key.
  shell->set_launch_urls(std::vector<std::string>{"kestro://settings/about", "kestro://setup/nope"});
  bool settings_window_during_setup = true;
  ::testing::internal::CaptureStderr();
  on_main([&] {
    // No setup route is given; the settings route is the real window opener. The window is checked
    // while still inside the job.
    setup(app, {nullptr, settings::open_settings_window_at});
    settings_window_during_setup = shell->window("settings") != nullptr;
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "deep link: ignored kestro://setup/nope: unknown screen key\n");
  // The window did not exist during `setup`; it was created by work that `on_main`'s second drain
  // ran.
  EXPECT_FALSE(settings_window_during_setup);
  ASSERT_TRUE(shell->window("settings"));
  EXPECT_TRUE(shell->called("create_window settings index.html?settingsTab=about"));
  EXPECT_TRUE(shell->called("show settings"));
  // The last shell event selects the "about" tab in the settings page.
  EXPECT_EQ(shell->events().back(), (platform::FakeShell::Event{"settings://select-tab", R"("about")"}));
}

TEST_F(DeepLinks, UnreadableLaunchUrlsArePrintedAndNothingIsRouted) {
  struct Case {
    Result<std::vector<std::string>> urls;
    std::string printed;
  };
  // The first case is a failing read. The second is a list whose second URL does not parse, so
  // even its good first URL is not routed. An empty list prints nothing.
  const std::vector<Case> cases = {
      {fail("no arguments"), "deep link: failed to read current URLs: no arguments\n"},
      {std::vector<std::string>{"kestro://setup/welcome", "kestro://[::1"},
       "deep link: failed to read current URLs: invalid URL: unclosed IPv6 address\n"},
      {std::vector<std::string>{}, ""},
  };
  for (const auto& c : cases) {
    shell->set_launch_urls(c.urls);
    ::testing::internal::CaptureStderr();
    // `setup` runs again on the same app for each case, reading the launch URLs set just before.
    on_main([&] { setup(app, recorder.routes()); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
    EXPECT_EQ(recorder.taken(), Lines{});
  }
}

}  // namespace
}  // namespace kestro::deep_link

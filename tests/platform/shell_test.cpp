/*
 * Tests two things through case tables and scripted runs. The first is the pure rules that judge
 * URLs, asset paths, content types, deep-link arguments and window button layouts. The second is
 * FakeShell, which stands in for the real shell: it runs posted work as its main thread, delivers
 * run events to the handler given to start, logs window calls as text, settles commands through
 * responders, and scripts instance, opener and tray behaviour. Queued work is carried out by
 * calling drain(), so each FakeShell test posts or triggers work and then drains before it checks
 * the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/fake_shell.hpp"
#include "platform/shell_rules.hpp"

namespace kestro::platform {
namespace {

using namespace std::chrono_literals;

// A URL is allowed only when it matches one of the patterns, and the scheme is compared in any
// case. White space, line breaks and DEL refuse a URL even when a pattern would match. The
// security pane URL with ?Privacy_Microphone passes because the pattern's trailing * takes the
// query. The universalaccess one fails, because it already differs before the star.
TEST(ShellRules, OpenerPatterns) {
  const std::vector<std::string> patterns = {"mailto:*", "tel:*", "http://*", "https://*",
                                             "x-apple.systempreferences:com.apple.preference.security*"};
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a?b#c", true},
      {"HTTPS://example.com/", true},  // the scheme is compared in lower case
      {"http://127.0.0.1:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", true},
      {"x-apple.systempreferences:com.apple.preference.universalaccess", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"kestro-app://localhost/index.html", false},
      {"https://example.com/a b", false},    // white space would change what the opener is given
      {"https://example.com/\na", false},    // so would a line break
      {"https://example.com/\x7f", false},
      {"//example.com/", false},             // no scheme
      {"-https://example.com", false},
      {"", false},
      {"https:", false},                     // "https://*" needs the slashes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(rules::opener_allows(patterns, c.url), c.allowed);
  }
}

// Only * is special: it matches any run of characters, including none, so "*" matches "" and "a**"
// matches "a". The whole text must be used up, so "abc" misses "abcd". Stars keep pieces in order,
// so "a*b*c" fails on "acb": no c follows the b.
TEST(ShellRules, GlobMatch) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  const Case cases[] = {
      {"*", "", true},          {"a*", "a", true},       {"a*c", "abbbc", true}, {"a*c", "abbb", false},
      {"*b*", "aaabaaa", true}, {"a*b*c", "acb", false}, {"abc", "abcd", false}, {"a**", "a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.text);
    EXPECT_EQ(rules::glob_match(c.pattern, c.text), c.match);
  }
}

// Only the kestro-app scheme with the host exactly localhost counts, with or without a path. A
// longer host, a port, anything before an @, another host or another scheme all fail, and so does
// the empty string.
TEST(ShellRules, AppOrigin) {
  struct Case {
    std::string uri;
    bool ours;
  };
  const Case cases[] = {
      {"kestro-app://localhost/", true},
      {"kestro-app://localhost/index.html?settingsTab=about", true},
      {"kestro-app://localhost", true},
      {"kestro-app://localhost.example.com/", false},
      {"kestro-app://localhost:8080/", false},
      {"kestro-app://localhost@evil/", false},
      {"kestro-app://other/", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"file:///tmp/dropped.html", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(rules::is_app_origin(c.uri), c.ours);
  }
}

// The asset path is the URI's path with the query and fragment dropped. An empty path or "/"
// becomes /index.html, and percent escapes are kept as written. The content type follows the
// extension in any case, so ICON.PNG gives image/png. A name with no extension, such as LICENSE,
// gets application/octet-stream.
TEST(ShellRules, AssetRequests) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
    std::string type;
  };
  const Case cases[] = {
      {"kestro-app://localhost/", "/index.html", "text/html; charset=utf-8"},
      {"kestro-app://localhost", "/index.html", "text/html; charset=utf-8"},
      {"kestro-app://localhost/?settingsTab=about", "/index.html", "text/html; charset=utf-8"},
      {"kestro-app://localhost/index.html?window=status-hud#top", "/index.html", "text/html; charset=utf-8"},
      {"kestro-app://localhost/assets/index-1a2b3c4d.js", "/assets/index-1a2b3c4d.js", "text/javascript; charset=utf-8"},
      {"kestro-app://localhost/assets/index-1a2b3c4d.css?v=2", "/assets/index-1a2b3c4d.css", "text/css; charset=utf-8"},
      {"kestro-app://localhost/assets/inter-latin-wght-normal-0a1b2c3d.woff2", "/assets/inter-latin-wght-normal-0a1b2c3d.woff2", "font/woff2"},
      {"kestro-app://localhost/assets/jetbrains-mono-greek-400-normal-0a1b2c3d.woff", "/assets/jetbrains-mono-greek-400-normal-0a1b2c3d.woff", "font/woff"},
      {"kestro-app://localhost/kestro-app-icon.svg", "/kestro-app-icon.svg", "image/svg+xml"},
      {"kestro-app://localhost/ICON.PNG", "/ICON.PNG", "image/png"},
      {"kestro-app://localhost/LICENSE", "/LICENSE", "application/octet-stream"},
      {"kestro-app://localhost/%69ndex.html", "/%69ndex.html", "text/html; charset=utf-8"},  // no decoding
      {"kestro-app://elsewhere/index.html", std::nullopt, ""},
      {"https://localhost/index.html", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto path = rules::asset_request_path(c.uri);
    // Any other host or scheme yields no path, and then no content type is checked.
    EXPECT_EQ(path, c.path);
    if (path) EXPECT_EQ(rules::content_type_for(*path), c.type);
  }
}

TEST(ShellRules, DeepLinkArguments) {
  const std::vector<std::string> arguments = {"kestro://setup/model",  // the program name is never a link
                                              "--kestro-gui-launch-probe",
                                              "kestro://setup/welcome",
                                              "KESTRO://settings/about",
                                              "kestro:setup/welcome",
                                              "kestro-app://localhost/",
                                              "https://example.com/",
                                              "/tmp/kestro://x"};
  EXPECT_EQ(rules::deep_link_arguments(arguments),
            (std::vector<std::string>{"kestro://setup/welcome", "KESTRO://settings/about", "kestro:setup/welcome"}));
}

// Only close, minimize and, on a resizable window, maximize survive, each once and in the
// desktop's order. Spaces, duplicates and other names such as menu, icon or spacer are dropped.
// For example, ":minimize,maximize,close" on a fixed window loses maximize and gives Right
// ":minimize,close". When nothing survives, GTK's own ":minimize,maximize,close" is narrowed
// instead, so a close button is always present.
TEST(ShellRules, WindowButtonsFollowTheDesktopsLayoutNarrowedToTheWindowsOwn) {
  using enum rules::WindowButtonsSide;
  struct Case {
    const char* layout;
    bool resizable;
    rules::WindowButtonsLayout wanted;
  };
  const Case cases[] = {
      {"close,minimize,maximize:", false, {Left, "close,minimize:"}},
      {"close,minimize,maximize:", true, {Left, "close,minimize,maximize:"}},
      {":minimize,maximize,close", false, {Right, ":minimize,close"}},
      {"menu:minimize,maximize,close", true, {Right, ":minimize,maximize,close"}},  // GTK's own
      {"icon:minimize,maximize,close", false, {Right, ":minimize,close"}},
      {"appmenu:close", false, {Right, ":close"}},
      {"menu:close", true, {Right, ":close"}},
      {"close:", false, {Left, "close:"}},
      {"close,maximize,minimize", false, {Left, "close,minimize:"}},  // no colon: all at the left
      {" close , minimize :", false, {Left, "close,minimize:"}},
      {"maximize,close,close,bogus,spacer,:", true, {Left, "maximize,close:"}},
      {"minimize:maximize", true, {Right, ":minimize,maximize"}},  // split without close: one corner
      // Split: together on the close button's side, in the desktop's order across the colon.
      {"close:minimize,maximize", true, {Left, "close,minimize,maximize:"}},
      {"minimize:close", false, {Right, ":minimize,close"}},
      // None of the window's buttons: GTK's own, so there is a close button.
      {"", false, {Right, ":minimize,close"}},
      {":", true, {Right, ":minimize,maximize,close"}},
      {"appmenu:", false, {Right, ":minimize,close"}},
      {"menu,icon:unknown", false, {Right, ":minimize,close"}},
      {"maximize:", false, {Right, ":minimize,close"}},  // maximise alone, on a window without it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.layout + "\" resizable " + (c.resizable ? "yes" : "no"));
    const auto layout = rules::window_buttons_layout(c.layout, c.resizable);
    EXPECT_EQ(layout.header_layout, c.wanted.header_layout);
    // The side is compared through window_buttons_side_name, so a mismatch is reported as two
    // names.
    EXPECT_EQ(rules::window_buttons_side_name(layout.side), rules::window_buttons_side_name(c.wanted.side));
  }
}

// Four threads post 200 jobs each. Each job records p * 1000 + i, so every value can be split back
// into a poster (value / 1000) and that poster's index (value % 1000). For example, 2005 is poster
// 2's sixth job and must come after 2004.
TEST(FakeShell, PostedWorkRunsInFifoOrderOnTheMainThreadUntilTheLoopEnds) {
  FakeShell shell;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<bool> all_on_main{true};
  // Each poster's own jobs must keep their order among the interleaved ones.
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(shell.post([&, p, i] {
          if (!shell.is_main_thread()) all_on_main = false;
          std::lock_guard lock(mutex);
          order.push_back(p * 1000 + i);
        }));
      }
    });
  }
  // Every poster is joined first, so all 800 posts have returned before drain is called.
  for (auto& t : posters) t.join();
  shell.drain();
  ASSERT_EQ(order.size(), 800u);
  EXPECT_TRUE(all_on_main);
  for (int p = 0; p < 4; ++p) {
    int last = -1;
    for (int value : order) {
      if (value / 1000 != p) continue;
      EXPECT_GT(value % 1000, last);
      last = value % 1000;
    }
  }

  // After start and exit(3), draining ends the loop with code 3. From then on a post is refused
  // with a fixed text, and the calling thread no longer counts as the main thread.
  shell.start([](RunEvent&) {});
  shell.exit(3);
  shell.drain();
  EXPECT_TRUE(shell.loop_ended());
  EXPECT_EQ(shell.exit_code(), 3);
  auto late = shell.post([] {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the main loop has ended");
  EXPECT_FALSE(shell.is_main_thread());
}

// Ready arrives first, and the windows are made inside its handler. Preventing main's close keeps
// the window, and request_close returns true. status-hud is not prevented, so it is destroyed and
// request_close returns false. An unknown label delivers no event at all. The exit request reaches
// the handler before the exit itself, both carrying the code.
TEST(FakeShell, RunEventsInOrderAndClosePrevention) {
  FakeShell shell;
  std::vector<std::string> seen;
  shell.start([&](RunEvent& event) {
    switch (event.kind) {
      case RunEventKind::Ready:
        seen.push_back("ready");
        ASSERT_TRUE(shell.create_window({.label = "main"}));
        ASSERT_TRUE(shell.create_window({.label = "status-hud", .visible = false}));
        break;
      case RunEventKind::CloseRequested:
        seen.push_back("close " + event.label);
        if (event.label == "main") event.prevent_close();
        break;
      case RunEventKind::Reopen: seen.push_back("reopen"); break;
      case RunEventKind::ExitRequested: seen.push_back("exit requested " + std::to_string(event.code)); break;
      case RunEventKind::Exit: seen.push_back("exit " + std::to_string(event.code)); break;
    }
  });
  EXPECT_TRUE(shell.request_close("main"));
  EXPECT_NE(shell.window("main"), nullptr);
  EXPECT_FALSE(shell.request_close("status-hud"));
  EXPECT_EQ(shell.window("status-hud"), nullptr);
  EXPECT_FALSE(shell.request_close("settings"));  // no such window: nothing is delivered
  shell.reopen();
  shell.exit(0);
  shell.drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "close main", "close status-hud", "reopen",
                                            "exit requested 0", "exit 0"}));
  EXPECT_TRUE(shell.called("destroy status-hud"));
}

// Creating a window off the main thread fails with its own text, so the window is created by a
// posted job and then drained. fail_calls makes the call named by the text fail with the given
// message, and the failed hide leaves the window visible. The log holds each call with its label
// and arguments, queries included, in call order. The refused create and the scripting call
// set_window_minimized do not appear in it.
TEST(FakeShell, WindowsAreMadeOnTheMainThreadAndScriptedFailuresReachTheirCalls) {
  FakeShell shell;
  auto off_main = shell.create_window({.label = "settings"});
  ASSERT_FALSE(off_main);
  EXPECT_EQ(off_main.error(), "create window settings: not on the main thread");

  std::shared_ptr<ShellWindow> settings;
  ASSERT_TRUE(shell.post([&] { settings = *shell.create_window({.label = "settings", .page = "index.html?settingsTab=about"}); }));
  shell.drain();
  ASSERT_NE(settings, nullptr);
  shell.fail_calls("hide settings", "the window manager refused");
  shell.set_window_minimized("settings", true);
  EXPECT_TRUE(settings->unminimize());
  auto hidden = settings->hide();
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "the window manager refused");
  EXPECT_EQ(settings->is_visible(), true);
  EXPECT_EQ(settings->is_minimized(), false);
  EXPECT_TRUE(settings->set_position({1382, 1776}));
  EXPECT_EQ(settings->outer_position(), (PhysicalPosition{1382, 1776}));
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                               "create_window settings index.html?settingsTab=about", "unminimize settings",
                               "hide settings", "is_visible settings", "is_minimized settings",
                               "set_position settings 1382 1776", "outer_position settings"}));
}

// A handler answers through a Responder, and only the first resolve or reject settles the future.
// NotFound gives "command <name> not found", and names match exactly, so Echo is not echo. A
// copied responder can settle its command later, from another thread.
TEST(FakeShell, CommandsAnswerOnceAndUnknownNamesGetTheNotFoundText) {
  FakeShell shell;
  std::vector<Responder> kept;
  shell.set_command_handler([&](const Command& command, Responder responder) {
    EXPECT_TRUE(shell.is_main_thread());
    if (command.name == "echo") {
      responder.resolve(command.args_json);
      responder.reject("a second answer is dropped");
      return CommandDisposition::Handled;
    }
    if (command.name == "later") {
      kept.push_back(responder);
      return CommandDisposition::Handled;
    }
    return CommandDisposition::NotFound;
  });
  EXPECT_EQ(shell.invoke("echo", R"({"a":1})", "main").get(), R"({"a":1})");
  auto unknown = shell.invoke("Echo", "{}", "main").get();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "command Echo not found");

  // The later handler only stores the responder, so the future is still pending after drain. It is
  // settled only when the other thread rejects it.
  auto pending = shell.invoke("later", "{}", "settings");
  shell.drain();
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  ASSERT_EQ(kept.size(), 1u);
  std::thread([responder = kept[0]]() mutable { responder.reject("failed later"); }).join();
  EXPECT_EQ(pending.get(), Result<std::string>(fail("failed later")));
}

// An emitted event reaches every open view as "<name> <payload>". A focus change reaches only the
// window whose focus changed, as "focus true".
TEST(FakeShell, EventsReachEveryViewAndFocusOnlyItsOwn) {
  FakeShell shell;
  shell.start([&](RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    ASSERT_TRUE(shell.create_window({.label = "main"}));
    ASSERT_TRUE(shell.create_window({.label = "settings"}));
  });
  ASSERT_TRUE(shell.emit("engine://state", R"({"phase":"recording"})"));
  shell.set_window_focused("settings", true);
  EXPECT_EQ(shell.view_messages("main"), (std::vector<std::string>{R"(engine://state {"phase":"recording"})"}));
  EXPECT_EQ(shell.view_messages("settings"),
            (std::vector<std::string>{R"(engine://state {"phase":"recording"})", "focus true"}));
}

TEST(FakeShell, FacilitiesAnswerFromTheScript) {
  ShellConfig config;
  config.opener_patterns = {"https://*"};
  config.arguments = {"kestro", "kestro://settings/about"};
  FakeShell shell(config);

  shell.set_other_instance_running(true);
  EXPECT_EQ(shell.install_single_instance([](const SecondInstance&) {}), InstanceRole::SecondaryForwarded);
  ASSERT_EQ(shell.forwarded_starts().size(), 1u);
  EXPECT_EQ(shell.forwarded_starts()[0].arguments, config.arguments);

  shell.set_other_instance_running(false);
  std::vector<std::string> second;
  ASSERT_EQ(shell.install_single_instance([&](const SecondInstance& start) { second = start.arguments; }),
            InstanceRole::Primary);
  shell.second_start({{"kestro", "x"}, "/tmp"});
  EXPECT_EQ(second, (std::vector<std::string>{"kestro", "x"}));

  EXPECT_TRUE(shell.open_url("https://example.com"));
  EXPECT_FALSE(shell.open_url("http://example.com"));

  EXPECT_TRUE(shell.set_activation_policy(ActivationPolicy::Accessory));
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::Accessory);
}

// The tray is created disconnected, and the later connection is reported through
// on_connection_changed. The separator gets no handle, so three entries give two items, and item
// returns null for an unknown id. tray_state reflects the last set_icon: 160 wide and no longer a
// template.
TEST(FakeShell, TrayMenuAndConnection) {
  FakeShell shell;
  shell.set_tray_connected_at_creation(false);
  std::vector<std::string> seen;
  TrayHandles handles;
  shell.start([&](RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    TrayOptions options;
    options.id = "kestro-tray";
    // 80 * 72 * 4 bytes: four per pixel for an 80 by 72 image.
    options.icon = RgbaImage{std::vector<std::uint8_t>(80 * 72 * 4), 80, 72};
    options.icon_is_template = true;
    options.tooltip = "Kestro";
    options.menu = {MenuEntry::of({"tray-status", "Idle", false, {}}), MenuEntry::separator_line(),
                    MenuEntry::of({"tray-quit", "Quit Kestro", true, "Cmd+Q"})};
    options.on_menu_event = [&](const std::string& id) { seen.push_back("menu " + id); };
    options.on_icon_event = [&](const TrayIconEvent& e) {
      seen.push_back(e.button == MouseButton::Left && e.state == ButtonState::Up ? "left up" : "other");
    };
    options.on_connection_changed = [&](bool connected) { seen.push_back(connected ? "connected" : "gone"); };
    handles = *shell.create_tray(std::move(options));
  });
  ASSERT_EQ(handles.items.size(), 2u);
  EXPECT_FALSE(handles.tray->connected());
  shell.set_tray_connected(true);
  EXPECT_TRUE(handles.tray->connected());
  EXPECT_TRUE(handles.item("tray-status")->set_text("Listening 0:01"));
  EXPECT_EQ(handles.item("nope"), nullptr);
  EXPECT_TRUE(handles.tray->set_icon(RgbaImage{std::vector<std::uint8_t>(160 * 84 * 4), 160, 84}, false));
  shell.click_menu_item("tray-quit");
  shell.click_tray({MouseButton::Left, ButtonState::Up});
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "menu tray-quit", "left up"}));
  EXPECT_EQ(shell.menu_item("tray-status")->text, "Listening 0:01");
  EXPECT_EQ(shell.menu_item("tray-quit")->accelerator, "Cmd+Q");
  EXPECT_EQ(shell.tray_state()->icon.width, 160u);
  EXPECT_FALSE(shell.tray_state()->icon_is_template);
}

}  // namespace
}  // namespace kestro::platform

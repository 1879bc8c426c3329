// The settings window of the running `kestro` under a window manager: the manager's close hides it, the
// application keeps running, and opening it again shows the same window.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "support/desktop_process.hpp"
#include "support/own_xvfb.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"

// Xlib's macros (Status, None, ...) would clash with the project's headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

// openbox on a display of this test alone.
class WindowManager {
 public:
  explicit WindowManager(const std::string& display) {
    const std::string variable = "DISPLAY=" + display;
    char* envp[] = {const_cast<char*>(variable.c_str()), const_cast<char*>("HOME=/tmp"), nullptr};
    char* argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openbox", &actions, nullptr, argv, envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class Display11 {
 public:
  explicit Display11(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Display11() {
    if (display_) XCloseDisplay(display_);
  }
  ::Display* get() const { return display_; }

  // The client window whose _NET_WM_NAME (or WM_NAME) is `title`, searched through the whole tree.
  Window find(const std::string& title) { return find_below(DefaultRootWindow(display_), title); }
  bool viewable(Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return false;
    return attributes.map_state == IsViewable;
  }
  // Presses and releases Control+Shift+D (openbox keeps Alt+Space for its window menu).
  void press_shortcut() {
    const KeyCode keys[] = {XKeysymToKeycode(display_, XK_Control_L), XKeysymToKeycode(display_, XK_Shift_L),
                            XKeysymToKeycode(display_, XK_d)};
    for (KeyCode key : keys) XTestFakeKeyEvent(display_, key, True, CurrentTime);
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
      XTestFakeKeyEvent(display_, *key, False, CurrentTime);
    }
    XFlush(display_);
  }
  // What a pager or a title bar's close button asks of the window manager.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display_);
  }

 private:
  std::string name_of(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::string name;
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False, utf8,
                           &type, &format, &count, &left, &data) == Success &&
        data) {
      name.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return name;
  }
  Window find_below(Window parent, const std::string& title) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
      if (name_of(children[i]) == title) found = children[i];
      if (!found) found = find_below(children[i], title);
    }
    if (children) XFree(children);
    return found;
  }

  ::Display* display_;
};

// Clicks the menu entry once it carries the label; false (with the reason as a test failure) otherwise.
bool click_entry(TrayHost& host, const std::string& label_prefix) {
  Result<HostMenuEntry> entry = fail("not looked up yet");
  eventually([&] { return (entry = host.entry_starting(label_prefix)).has_value(); });
  if (!entry) {
    ADD_FAILURE() << entry.error();
    return false;
  }
  auto clicked = host.click(entry->id);
  if (!clicked) ADD_FAILURE() << clicked.error();
  return clicked.has_value();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(SettingsWindowUnderWindowManager, CloseHidesOpeningShowsTheSameWindowAndTheShortcutHidesIt) {
  OwnXvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  WindowManager openbox(xvfb.name());
  ASSERT_TRUE(openbox.started());
  Display11 x(xvfb.name());
  ASSERT_TRUE(x.get());
  const Atom manager_selection = XInternAtom(x.get(), "WM_S0", False);
  ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x.get(), manager_selection) != None; }))
      << "openbox did not take the screen";

  TrayHost host;
  TempDir root;
  const auto env = desktop_env(root.path(), {{"DBUS_SESSION_BUS_ADDRESS", host.bus_address()},
                                             {"DISPLAY", xvfb.name()},
                                             {"KESTRO_DEBUG_AFTER_DICTATION", "1"}});
  std::filesystem::create_directories(env.at("KESTRO_CONFIG_DIR"));
  write_file(std::filesystem::path(env.at("KESTRO_CONFIG_DIR")) / "settings.json",
             R"({"schemaVersion":1,"dictation":{"shortcut":{"enabled":true,"accelerator":"Control+Shift+D"}}})");
  DesktopProcess app({}, env);
  ASSERT_TRUE(host.wait_for_item()) << app.output();

  // A failed start leaves the dictation tab as the recovery, so the settings item opens at that tab.
  ASSERT_TRUE(click_entry(host, "Start Dictation"));
  ASSERT_TRUE(click_entry(host, "Open Dictation Settings...")) << app.output();
  Window settings = 0;
  ASSERT_TRUE(eventually([&] { return (settings = x.find("Kestro Settings")) != 0 && x.viewable(settings); }))
      << app.output();

  x.request_close(settings);
  ASSERT_TRUE(eventually([&] { return !x.viewable(settings); })) << app.output();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(app.running()) << "closing a window never ends the application";
  EXPECT_EQ(x.find("Kestro Settings"), settings) << "hidden, not destroyed";

  ASSERT_TRUE(click_entry(host, "Open Dictation Settings..."));
  ASSERT_TRUE(eventually([&] { return x.viewable(settings); })) << app.output();
  EXPECT_EQ(x.find("Kestro Settings"), settings) << "the same window again";
  const std::string opened = "outcome=recovery_open recovery=Dictation target=settings:dictation settings_opened=true";
  EXPECT_TRUE(eventually([&] { return count_of(app.output(), opened) == 2; })) << app.output();
  EXPECT_EQ(app.output().find("settings window:"), std::string::npos) << app.output();

  // The dictation shortcut, pressed while the engine is idle, moves the settings window out of the way.
  x.press_shortcut();
  EXPECT_TRUE(eventually([&] { return !x.viewable(settings); })) << app.output();
  EXPECT_TRUE(eventually([&] { return count_of(app.output(), "app shell: Start Dictation failed") == 1 &&
                                      count_of(app.output(), "engine: dictation start failed") == 2; }))
      << "the press also toggled: " << app.output();

  // The process may end before it answers the click: the exit status is the answer.
  auto quit = host.entry_starting("Quit Kestro");
  ASSERT_TRUE(quit) << quit.error();
  (void)host.click(quit->id);
  EXPECT_EQ(app.wait_exit(20s), 0) << app.output();
}

}  // namespace
}  // namespace kestro::testing

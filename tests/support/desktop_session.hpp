#pragma once
// A private desktop for one test: its own X server with the openbox window manager (two workspaces, no
// key bindings unless asked for, a click focuses and raises), its own audio server whose default microphone records
// silence, a temporary home with its own XDG folders, and the desktop application started in it.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/desktop_process.hpp"
#include "support/host_process.hpp"
#include "support/own_xvfb.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {

struct DesktopOptions {
  // The application: the one with the fixture front end by default, whose page records into the settings
  // file what the status HUD and settings windows learn.
  std::string program = fixture_app_executable();
  // GDK_SCALE of the application.
  int scale = 1;
  // openbox with its own key bindings, as a user's desktop has them: Alt+Space opens its window menu, so
  // the application cannot hold that shortcut. Without, openbox binds no key.
  bool window_manager_keys = false;
  // A window list along the bottom of the screen, as a desktop's panel shows the windows the window
  // manager lists (tint2 with its task list alone: no tray, no clock).
  bool window_list = false;
  // `_NET_WORKAREA` (x, y, width, height in screen pixels), set with xprop once the window manager runs.
  std::optional<std::vector<long>> work_area;
  // The desktop's layout of the window buttons (GTK's gtk-decoration-layout, written to the home's
  // gtk-3.0/settings.ini); none leaves GTK's own.
  std::string decoration_layout;
  // The display is a nested Xephyr in a window of another X server, so that its keyboard is a device of
  // its own: keys pressed on `hands_display()` arrive from it, as a hardware keyboard's keys do.
  bool keyboard_device = false;
  // Further entries of the application's environment (GTK_THEME, LANGUAGE, ...).
  std::map<std::string, std::string> env;
};

class DesktopSession {
 public:
  explicit DesktopSession(DesktopOptions options = {});
  ~DesktopSession();

  // Whether the display and the window manager came up (the reason otherwise).
  const std::string& failure() const { return failure_; }
  const std::string& display() const { return xvfb_.name(); }
  // Where a test's XTest presses the user's keys: the host of the nested server with `keyboard_device`,
  // else the session's display itself.
  const std::string& hands_display() const { return host_ ? host_->name() : xvfb_.name(); }
  // The environment the application is started with.
  const std::map<std::string, std::string>& env() const { return env_; }
  const std::string& program() const { return program_; }
  std::filesystem::path config_dir() const;  // where settings.json lives
  std::filesystem::path data_dir() const;    // the models are under models/
  std::filesystem::path data_home() const { return temp_ / "data"; }

  // The members given are written as the settings file before the application starts.
  void write_settings(const std::string& json) const;
  // The settings file as the application wrote it last.
  std::string settings_text() const;

  // Starts the application with `arguments`; it keeps running until `stop_kestro` or the end.
  ChildProcess& start_kestro(const std::vector<std::string>& arguments = {});
  ChildProcess* kestro() { return kestro_.get(); }
  // A further start, which the running one turns away; waits for it to end.
  HostRun start_again(const std::vector<std::string>& arguments);
  // The desktop's own audio server, which a test may stop and let go on.
  PulseServer& audio_server() { return *pulse_; }

 private:
  TempDir temp_;
  std::string program_;
  std::unique_ptr<OwnXvfb> host_;
  OwnXvfb xvfb_;
  std::unique_ptr<ChildProcess> openbox_;
  std::unique_ptr<ChildProcess> window_list_;
  std::unique_ptr<PulseServer> pulse_;
  std::unique_ptr<ChildProcess> kestro_;
  std::map<std::string, std::string> env_;
  std::string failure_;

  void start_window_manager(const DesktopOptions& options);
  void start_window_list();
  void start_audio_server();
};

}  // namespace kestro::testing

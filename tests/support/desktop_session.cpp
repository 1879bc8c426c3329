/*
 * Builds a private desktop for one test. It has an X display, a temporary home with XDG folders,
 * an audio server whose default source is silent, openbox and optionally a tint2 window list, and
 * the application is started in it. Each start step runs only while failure_ is empty, and
 * failure_ keeps the first reason why something did not come up. env_ grows as the steps run, so
 * children started earlier inherit fewer entries than the application does. The destructor stops
 * the children with the application first and releases the audio server last.
 */
#include "support/desktop_session.hpp"

#include <cstdlib>
#include <sys/stat.h>

#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

constexpr const char* kBundle = "com.lanternforge.kestro";

constexpr const char* kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>2</number></desktops>
  <keyboard><chainQuitKey>C-g</chainQuitKey></keyboard>
  <mouse>
    <dragThreshold>1</dragThreshold>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
  </mouse>
</openbox_config>
)";

// The task list only, in the system font: a dark bar, one box per window (a minimised one darker, the
// active one blue), each with the window's icon and title.
constexpr const char* kWindowListConfig = R"(# Background 1: the panel
rounded = 0
border_width = 0
background_color = #202020 100
border_color = #000000 0
# Background 2: a window
rounded = 3
border_width = 1
background_color = #464646 100
border_color = #8a8a8a 100
# Background 3: a minimised window
rounded = 3
border_width = 1
background_color = #262626 100
border_color = #5a5a5a 100
# Background 4: the active window
rounded = 3
border_width = 1
background_color = #2f5f9f 100
border_color = #7fa7df 100

panel_items = T
panel_size = 100% 36
panel_margin = 0 0
panel_padding = 4 3 4
panel_position = bottom center horizontal
panel_layer = top
panel_monitor = all
panel_background_id = 1
wm_menu = 0
panel_dock = 0
autohide = 0
strut_policy = follow_size
disable_transparency = 1

taskbar_mode = single_desktop
taskbar_padding = 0 0 4
taskbar_name = 0

task_text = 1
task_icon = 1
task_centered = 0
task_maximum_size = 240 30
task_padding = 6 2 6
task_font = DejaVu Sans 10
task_font_color = #ffffff 100
task_iconified_font_color = #b0b0b0 100
task_background_id = 2
task_iconified_background_id = 3
task_active_background_id = 4
task_tooltip = 0
)";

}  // namespace

// host_ is declared before xvfb_, so it already exists when xvfb_'s initializer reads its display
// name. Without keyboard_device, xvfb_ gets an empty name.
DesktopSession::DesktopSession(DesktopOptions options)
    : program_(std::move(options.program)),
      host_(options.keyboard_device ? std::make_unique<OwnXvfb>() : nullptr),
      xvfb_(host_ ? host_->name() : std::string()) {
  if (host_ && host_->name().empty()) {
    failure_ = "Xvfb did not start";
    return;
  }
  // An empty display name means the session's own server did not come up.
  if (display().empty()) {
    failure_ = host_ ? "Xephyr did not start" : "Xvfb did not start";
    return;
  }
  const std::filesystem::path runtime = temp_ / "runtime";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  for (const char* dir : {"home", "config", "data", "cache"}) std::filesystem::create_directories(temp_ / dir);
  // PATH is fixed here rather than taken from the host, and DISPLAY is the session's own display.
  env_ = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
          {"HOME", (temp_ / "home").string()},
          {"DISPLAY", display()},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", "x11"},
          {"XDG_RUNTIME_DIR", runtime.string()},
          {"XDG_CONFIG_HOME", (temp_ / "config").string()},
          {"XDG_DATA_HOME", data_home().string()},
          {"XDG_CACHE_HOME", (temp_ / "cache").string()}};
  // A layout of "menu:close" writes the line gtk-decoration-layout=menu:close under [Settings].
  if (!options.decoration_layout.empty()) {
    std::filesystem::create_directories(temp_ / "config" / "gtk-3.0");
    write_file(temp_ / "config" / "gtk-3.0" / "settings.ini",
               "[Settings]\ngtk-decoration-layout=" + options.decoration_layout + "\n");
  }
  // The audio server starts first, so its client variables are in env_ before openbox, tint2 and
  // the application inherit it.
  start_audio_server();
  if (failure_.empty()) start_window_manager(options);
  if (failure_.empty() && options.window_list) start_window_list();
  // GDK_SCALE and the caller's entries are added after the helpers start, so only the application
  // sees them. The caller's entries win over everything set before.
  if (options.scale != 1) env_["GDK_SCALE"] = std::to_string(options.scale);
  for (const auto& [name, value] : options.env) env_[name] = value;
}

void DesktopSession::start_audio_server() {
  // These commands create a null source and make it the default, so recording from the default
  // microphone yields silence.
  pulse_ = std::make_unique<PulseServer>("load-module module-null-source source_name=kestro_silence\n"
                                         "set-default-source kestro_silence\n");
  for (const auto& [name, value] : pulse_->client_env()) env_[name] = value;
  if (!pulse_->failure().empty()) failure_ = pulse_->failure();
}

void DesktopSession::start_window_manager(const DesktopOptions& options) {
  std::vector<std::string> argv{"/usr/bin/openbox", "--sm-disable"};
  // Its own configuration is the system's (/etc/xdg/openbox/rc.xml): the home has none.
  if (!options.window_manager_keys) {
    write_file(temp_ / "openbox.xml", kOpenboxConfig);
    argv.insert(argv.end(), {"--config-file", (temp_ / "openbox.xml").string()});
  }
  openbox_ = std::make_unique<ChildProcess>(std::move(argv), env_);
  XProbe probe(display());
  // The window manager counts as started only once the probe sees it running within eventually's
  // limit.
  if (!probe.connected() || !eventually([&] { return probe.window_manager_running(); })) {
    failure_ = "openbox did not start: " + openbox_->error_output();
    return;
  }
  if (!options.work_area) return;
  // Openbox writes its own work area while it starts: ours goes on after that, and must read back.
  if (!eventually([&] { return !probe.work_areas().empty(); })) {
    failure_ = "openbox set no work area";
    return;
  }
  std::vector<long> wanted;
  std::string value;
  // Four numbers per desktop are written. With openbox's two desktops and a work area of {0, 0,
  // 1024, 700}, the value is "0, 0, 1024, 700, 0, 0, 1024, 700", and wanted holds the same eight
  // numbers.
  for (std::size_t desktop = 0; desktop < probe.work_areas().size() / 4; ++desktop) {
    for (long number : *options.work_area) {
      wanted.push_back(number);
      value += (value.empty() ? "" : ", ") + std::to_string(number);
    }
  }
  // "32c" tells xprop to write the property as 32-bit cardinals.
  auto set = run_program("/usr/bin/xprop", {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", value},
                         "", env_);
  // Reading the value back confirms that openbox kept ours rather than writing its own again.
  if (set.status != 0 || !eventually([&] { return probe.work_areas() == wanted; })) {
    failure_ = "xprop did not set the work area: " + set.err;
  }
}

void DesktopSession::start_window_list() {
  write_file(temp_ / "tint2rc", kWindowListConfig);
  window_list_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/tint2", "-c", (temp_ / "tint2rc").string()}, env_);
  XProbe probe(display());
  // The panel counts as up once a window found by the name "tint2" is viewable.
  if (!eventually([&] {
        const auto panel = probe.find_window("tint2");
        return panel && probe.is_viewable(*panel);
      })) {
    failure_ = "tint2 did not show its window list: " + window_list_->error_output();
  }
}

DesktopSession::~DesktopSession() {
  // The application first, while its display and audio server are still there, and asked to end the
  // ordinary way, so that it takes its web processes with it.
  for (auto* child : {&kestro_, &window_list_, &openbox_}) {
    // Each child is stopped and reset before the next one, so the application ends while openbox
    // and the audio server still run.
    if (*child) (*child)->stop();
    child->reset();
  }
  pulse_.reset();
}

// The folder is the bundle name under XDG_CONFIG_HOME as set in env_.
std::filesystem::path DesktopSession::config_dir() const { return temp_ / "config" / kBundle; }
std::filesystem::path DesktopSession::data_dir() const { return data_home() / kBundle; }

void DesktopSession::write_settings(const std::string& json) const {
  std::filesystem::create_directories(config_dir());
  write_file(config_dir() / "settings.json", json);
}

std::string DesktopSession::settings_text() const { return read_file(config_dir() / "settings.json"); }

ChildProcess& DesktopSession::start_kestro(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {program_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Assigning a new child destroys any previous one, which kills that process if it still runs.
  kestro_ = std::make_unique<ChildProcess>(std::move(argv), env_);
  return *kestro_;
}

HostRun DesktopSession::start_again(const std::vector<std::string>& arguments) {
  // This run blocks until the second start exits, or for 30 s at most.
  return run_program(program_, arguments, "", env_, {.time_limit = std::chrono::seconds(30)});
}

}  // namespace kestro::testing

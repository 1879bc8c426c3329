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


}  // namespace

DesktopSession::DesktopSession(DesktopOptions options) : program_(std::move(options.program)) {
  if (display().empty()) {
    failure_ = "Xvfb did not start";
    return;
  }
  const std::filesystem::path runtime = temp_ / "runtime";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  for (const char* dir : {"home", "config", "data", "cache"}) std::filesystem::create_directories(temp_ / dir);
  env_ = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
          {"HOME", (temp_ / "home").string()},
          {"DISPLAY", display()},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", "x11"},
          {"XDG_RUNTIME_DIR", runtime.string()},
          {"XDG_CONFIG_HOME", (temp_ / "config").string()},
          {"XDG_DATA_HOME", data_home().string()},
          {"XDG_CACHE_HOME", (temp_ / "cache").string()}};
  start_audio_server();
  if (failure_.empty()) start_window_manager(options);
  if (options.scale != 1) env_["GDK_SCALE"] = std::to_string(options.scale);
  for (const auto& [name, value] : options.env) env_[name] = value;
}

void DesktopSession::start_audio_server() {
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
  for (std::size_t desktop = 0; desktop < probe.work_areas().size() / 4; ++desktop) {
    for (long number : *options.work_area) {
      wanted.push_back(number);
      value += (value.empty() ? "" : ", ") + std::to_string(number);
    }
  }
  auto set = run_program("/usr/bin/xprop", {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", value},
                         "", env_);
  if (set.status != 0 || !eventually([&] { return probe.work_areas() == wanted; })) {
    failure_ = "xprop did not set the work area: " + set.err;
  }
}

DesktopSession::~DesktopSession() {
  // The application first, while its display and audio server are still there, and asked to end the
  // ordinary way, so that it takes its web processes with it.
  for (auto* child : {&kestro_, &openbox_}) {
    if (*child) (*child)->stop();
    child->reset();
  }
  pulse_.reset();
}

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
  kestro_ = std::make_unique<ChildProcess>(std::move(argv), env_);
  return *kestro_;
}

HostRun DesktopSession::start_again(const std::vector<std::string>& arguments) {
  return run_program(program_, arguments, "", env_, {.time_limit = std::chrono::seconds(30)});
}

}  // namespace kestro::testing

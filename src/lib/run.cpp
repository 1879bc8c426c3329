#include "lib/run.hpp"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#include "app/app_icon.hpp"
#include "app/desktop_app.hpp"
#include "app/paths.hpp"
#include "app_shell/window_policy.hpp"
#include "deep_link/deep_link.hpp"
#include "lib/app_config.hpp"
#include "lib/commands.hpp"
#include "lib/desktop_shell_port.hpp"
#include "lib/setup.hpp"
#include "platform/autostart.hpp"
#include "platform/key_sink.hpp"
#include "platform/linux/x11_backend.hpp"
#include "platform/linux/xdg_app_icon.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/linux/xdg_session.hpp"
#include "platform/linux/xdg_url_scheme.hpp"
#include "platform/opener.hpp"
#include "platform/process_info.hpp"
#include "platform/shell_rules.hpp"
#include "platform/termination_signals.hpp"
#include "settings_sync/server.hpp"
#include "updater/config.hpp"
#include "updater/phase.hpp"
#include "updater/triggers.hpp"

namespace kestro::lib {
namespace {

constexpr auto kExitDrain = std::chrono::seconds(5);

[[noreturn]] void stop_process(const std::string& line, int status) {
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

std::string executable_path(const std::vector<std::string>& arguments) {
  // Captured now: after an update swaps the installed folder, /proc/self/exe names the old one.
  if (auto path = platform::current_executable()) return path->string();
  return arguments.empty() ? std::string() : arguments.front();
}

// An installed update restarts by its path, into the bundle it put there; any other restart starts the
// program image that runs again.
bool update_installed(app::AppHandle& app) {
  auto state = app.try_state<updater::UpdaterRuntimeState>();
  if (!state) return false;
  auto phase = state->lock_phase();
  return phase->is<updater::UpdaterPhase::Installing>() || phase->is<updater::UpdaterPhase::RestartPending>();
}

// A restart executes the program image that runs as /proc/self/exe, and the system names the process
// after that path ("exe"): the process takes its program file's name back, as a start by the file gave.
void keep_program_name() {
  char name[16] = {};
  if (::prctl(PR_GET_NAME, name) != 0 || std::string_view(name) != "exe") return;
  if (auto program = platform::current_executable()) {
    (void)::prctl(PR_SET_NAME, program->filename().string().substr(0, sizeof name - 1).c_str());
  }
}

// Terminations that the program image this one replaced held back for it (termination_signals.hpp) wait
// for the shell's loop when this start takes over its settings, and so ends through the ordinary exit;
// any other start lets them through before it claims the settings, as it may wait for them. One that
// waits already then ends this start at once: it holds nothing yet, and the image before it has run its
// exit.
void let_held_terminations_through(const std::optional<platform::RestartHandOver>& resumed) {
  if (resumed && resumed->descriptors.contains(platform::kCarriedOwnerLock)) return;
  if (platform::termination_held_back()) stop_process("", 0);
  platform::let_terminations_through();
}

// The windows of the configuration that exist from the start; after a restart in place, shown only when
// they were on the screen before it, and without taking the keyboard from where the user types.
Status create_start_windows(app::DesktopApp& app, const AppConfig& config, const platform::RestartHandOver* resumed) {
  for (auto options : config.start_windows) {
    if (resumed) {
      options.visible = options.visible && resumed->shown(options.label);
      options.focused = false;
    }
    auto window = app.shell().create_window(options);
    if (!window) return fail(window.error());
  }
  return {};
}

// The icon that the desktop entries name, in the user's icon theme; a failure costs only the icon.
void install_app_icon() {
  auto installed = [&]() -> Status {
    auto dir = platform::default_icons_dir();
    if (!dir) return fail(dir.error());
    return platform::install_app_icon(*dir, app::app_icon_images());
  }();
  if (!installed) std::fprintf(stderr, "app icon: failed to install the icon: %s\n", installed.error().c_str());
}

// The desktop's way to our deep links; a failure costs only the links, never the start.
void register_url_scheme(const std::string& executable) {
  auto registered = [&]() -> Status {
    auto dir = platform::default_applications_dir();
    if (!dir) return fail(dir.error());
    return platform::register_url_scheme_handler(*dir, executable, platform::run_and_wait);
  }();
  if (!registered) std::fprintf(stderr, "deep link: failed to register the URL scheme: %s\n", registered.error().c_str());
}

// What a later start with these arguments asks of the running application.
deep_link::LaterStart later_start_of(const std::vector<std::string>& arguments) {
  deep_link::LaterStart start{platform::rules::deep_link_arguments(arguments), false};
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == platform::kLoginItemArgument) start.login_item = true;
  }
  return start;
}

std::string temporary_root(const app::EnvLookup& env) {
  if (auto tmp = env("TMPDIR"); tmp && !tmp->empty() && tmp->front() == '/') return *tmp;
  return "/tmp";
}

// Another user can make the folder first, at a name anyone can predict: then it is not ours to use.
bool is_or_becomes_private_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

ProcessMode process_mode(int argc, const char* const* argv) {
  if (argc < 2) return ProcessMode::Desktop;
  if (std::strcmp(argv[1], kHeadlessSwitch) == 0) return ProcessMode::HeadlessHost;
  if (std::strcmp(argv[1], kGuiLaunchProbeSwitch) == 0) return ProcessMode::GuiLaunchProbe;
  return ProcessMode::Desktop;
}

std::string instance_runtime_dir(const app::EnvLookup& env) {
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    return *runtime + "/" + app::kBundleIdentifier;
  }
  const std::string shared_tmp = temporary_root(env) + "/" + app::kBundleIdentifier + "-" + std::to_string(::geteuid());
  if (is_or_becomes_private_dir(shared_tmp)) return shared_tmp;
  auto cache = app::default_cache_dir(env);
  if (!cache || !app::create_private_dir_all(*cache)) return shared_tmp;  // refused later, with its reason
  return (*cache / "instance").string();
}

int run(std::vector<std::string> arguments) { return run_app(false, std::move(arguments)); }

int run_with_gui_launch_probe(std::vector<std::string> arguments) { return run_app(true, std::move(arguments)); }

int run_app(bool probe, std::vector<std::string> arguments) {
  return run_app(probe, std::move(arguments), RunOptions{});
}

int run_app(bool probe, std::vector<std::string> arguments, RunOptions options) {
  // Before any thread or child starts: the entry leaves the environment at once, and every child there
  // is now the image before this one started.
  keep_program_name();
  auto children = platform::child_processes();
  auto resumed = platform::take_restart_hand_over();
  let_held_terminations_through(resumed);
  if (resumed && probe) {
    for (const char* name : {platform::kCarriedInstanceLock, platform::kCarriedInstanceSocket}) {
      if (auto fd = resumed->take_descriptor(name)) ::close(*fd);
    }
  }
  const AppConfig config = materialise_app_config();
  // The self-update facility takes over the restart's exec, so that an installed version that cannot
  // start gives way to the previous one.
  auto self_update = std::make_shared<std::shared_ptr<platform::SelfUpdate>>();
  const std::string executable = executable_path(arguments);
  auto settings = shell_config(config, arguments, executable, instance_runtime_dir());
  auto started = std::make_shared<std::weak_ptr<app::DesktopApp>>();
  settings.restarts_by_path = [started] {
    auto app = started->lock();
    return app && update_installed(*app);
  };
  settings.before_restart_exec = [self_update, restarts_by_path = settings.restarts_by_path] {
    if (*self_update && restarts_by_path()) (*self_update)->exec_installed_bundle();
  };
  // What the shell's restart in place after a failed web-process start hands over of the application's;
  // the keyboard's keys that typing gave characters go back to the desktop first, as at an exit.
  settings.before_forced_restart = [started]() -> std::map<std::string, int> {
    auto app = started->lock();
    auto descriptors = app ? descriptors_for_restart(*app, std::cerr, kExitDrain) : std::map<std::string, int>{};
    platform::close_system_key_sink();
    return descriptors;
  };
  settings.resumed = resumed;
  settings.inherited_children.assign(children.begin(), children.end());
  auto shell = platform::load_desktop_shell(std::move(settings));
  if (!shell) stop_process("failed to build the application: " + shell.error(), 101);
  auto app = std::make_shared<app::DesktopApp>(*shell, app::DesktopApp::Options{});
  *started = app;
  if (options.model_downloads) {
    app->manage(std::make_shared<model_download::DownloadSources>(std::move(*options.model_downloads)));
  }

  if (!probe) {
    // The running instance is told of this start: its deep links reach it, and a start without one
    // brings a window of it forward (not the login item's).
    auto role = (*shell)->install_single_instance([app = app.get()](const platform::SecondInstance& start) {
      if (auto taken = deep_link::open_later_start(*app, later_start_of(start.arguments)); !taken) {
        std::fprintf(stderr, "later start: %s\n", taken.error().c_str());
      }
    });
    if (!role) stop_process(role.error(), 1);
    if (*role == platform::InstanceRole::SecondaryForwarded) return 0;
  }
  if (auto notice = platform::wayland_session_notice()) std::fprintf(stderr, "%s\n", notice->c_str());
  SetupOptions setup;
  setup.probe = probe;
  if (resumed) setup.resumed = std::make_shared<platform::RestartHandOver>(std::move(*resumed));
  if (!probe) setup.later_start = later_start_of(arguments);
  setup.hotkeys = []() -> Result<std::shared_ptr<platform::HotkeyLayer>> {
    auto layer = platform::x11::open_hotkey_layer();
    if (!layer) return fail(layer.error());
    return std::shared_ptr<platform::HotkeyLayer>(std::move(*layer));
  };
  // Before any window and before the shell's loop, whose signal handling would hold a termination back
  // until the wait ends: a start that cannot own the settings shows nothing, and ends on SIGTERM or SIGINT
  // while it waits. A running application that could not be reached through the single-instance guard
  // (its folder was removed, or this start has another one) takes the start here instead.
  auto claimed = claim_settings(*app, setup);
  if (!claimed) stop_process("Failed to setup app: " + claimed.error(), 1);
  if (std::holds_alternative<StartHandedOver>(*claimed)) return 0;
  auto claim = std::make_shared<std::optional<SettingsClaim>>(std::move(std::get<SettingsClaim>(*claimed)));
  install_app_icon();
  register_url_scheme(executable);
  if (auto autostart = platform::user_xdg_autostart()) app->manage<platform::Autostart>(*autostart);
  // The self-update facility, with the compiled configuration's public key.
  updater::UpdaterConfig feed = options.update_feed ? *options.update_feed : updater::built_in_updater_config();
  if (!options.update_feed) feed.pubkey = config.updater_pubkey;
  *self_update = updater::install_self_update(*app, feed, arguments);
  app->manage<app::ShellPort>(desktop_shell_port());
  updater::install_updater_port(*app);
  (*shell)->set_command_handler(command_dispatcher(app));

  bool ready = false;
  return (*shell)->run([&](platform::RunEvent& event) {
    if (event.kind == platform::RunEventKind::Ready) {
      apply_claimed_appearance(*app, **claim);
      auto set_up = create_start_windows(*app, config, setup.resumed.get());
      if (set_up) set_up = setup_app(app, setup, std::move(**claim));
      if (!set_up) stop_process("Failed to setup app: " + set_up.error(), 1);
      ready = true;
    }
    // The run-event handler sees nothing before the set-up step has returned.
    if (ready) app_shell::handle_run_event(*app, event);
    // The process ends or is replaced next: a forwarded command's answer still in flight goes out first.
    if (event.kind == platform::RunEventKind::Exit) {
      if (auto server = app->try_state<settings_sync::SettingsIpcServer>()) server->shutdown(kExitDrain);
      // The keyboard's keys that typing gave characters go back to the desktop.
      platform::close_system_key_sink();
    }
  });
}

}  // namespace kestro::lib

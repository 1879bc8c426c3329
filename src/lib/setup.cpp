#include "lib/setup.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app/diagnostics.hpp"
#include "app_shell/appearance.hpp"
#include "app_shell/tray.hpp"
#include "app_shell/window_policy.hpp"
#include "deep_link/deep_link.hpp"
#include "engine/control.hpp"
#include "engine/state.hpp"
#include "lib/run.hpp"
#include "model_download/selection.hpp"
#include "model_download/store.hpp"
#include "settings/state.hpp"
#include "settings/transaction.hpp"
#include "settings/window.hpp"
#include "settings_sync/client.hpp"
#include "settings_sync/handler.hpp"
#include "settings_sync/owner_lock.hpp"
#include "settings_sync/owner_watch.hpp"
#include "settings_sync/server.hpp"
#include "shortcut/shortcut.hpp"
#include "status_hud/status_hud.hpp"
#include "updater/phase.hpp"
#include "updater/triggers.hpp"

namespace kestro::lib {
namespace {

constexpr auto kProbeExitDelay = std::chrono::milliseconds(250);
// How long a start looks for the settings owner (attempts of 20 ms, about 2 s, as the headless host does),
// and then waits for its answer: about five seconds in all. An owner that answers later never opens the
// start's links (it opens them only once its answer was taken). A search that a headless host's command
// outlasts begins again.
constexpr int kOwnerPatience = 100;
constexpr auto kOwnerReplyWait = std::chrono::seconds(3);

// The system's hotkey layer; when it cannot open, one that refuses every registration with the reason,
// so the shortcut is still set up and its commands answer as for a combination the system refuses.
std::shared_ptr<platform::HotkeyLayer> hotkey_layer(const SetupOptions& options, std::ostream& diagnostics) {
  if (!options.hotkeys) return shortcut::unavailable_layer("no global-shortcut layer");
  auto opened = options.hotkeys();
  if (opened) return std::move(*opened);
  diagnostics << "shortcut: global shortcuts are unavailable: " << opened.error() << "\n";
  return shortcut::unavailable_layer(opened.error());
}

void set_up_shortcut(app::DesktopApp& app, const SetupOptions& options, std::ostream& diagnostics) {
  app::AppHandle& handle = app;
  shortcut::setup(handle, hotkey_layer(options, diagnostics),
                  shortcut::press_actions_for(handle, [&handle] { engine::request_toggle(handle); }), diagnostics);
}

Status run_probe(app::DesktopApp& app) {
  auto main = app.shell().window("main");
  if (!main) return fail("GUI launch probe could not find the main window");
  if (auto shown = main->show(); !shown) return fail("GUI launch probe could not show main window", shown.error());
  // A pipe is block-buffered: the reader must see the line now, not at exit.
  std::fprintf(stdout, "%s\n", kProbeReadyLine);
  std::fflush(stdout);
  try {
    std::thread([&app] {
      std::this_thread::sleep_for(kProbeExitDelay);
      app.request_exit(0);
    }).detach();
  } catch (...) {
    return fail("failed to spawn thread");
  }
  return {};
}

// A headless host holds the settings only while it runs one command itself, which ends by itself.
bool is_headless_host(const settings_sync::LockHolder& holder) {
  return !holder.arguments.empty() && holder.arguments.front() == kHeadlessSwitch;
}

// The line that ends a start whose settings `holder` keeps: `refusal` is how an owner that was reached
// failed to take the start, none when nobody answered.
std::string held_failure(const std::filesystem::path& dir, const std::optional<settings_sync::LockHolder>& holder,
                         const std::optional<std::string>& refusal) {
  const std::string held = "the settings in " + dir.string() + " are held by " +
                           (holder ? holder->description() : std::string("another process"));
  const std::string how = refusal ? ", which did not take this start (" + *refusal + ")" : ", which does not answer";
  return held + how + "; quit it, then start Kestro again";
}

// A start that finds the settings owned hands itself over to the owner (nothing when it took it), else
// takes the lock once it is free. While a headless host holds them the start waits, however long its
// command takes (it says so once). Any other holder that neither answers nor lets go within about five
// seconds (an owner stopped or not serving) ends the start with one line that names it and says what to do.
Result<std::optional<settings_sync::SettingsOwnerLock>> owner_or_lock(const std::filesystem::path& dir,
                                                                      const deep_link::LaterStart& start,
                                                                      std::ostream& diagnostics) {
  Json args{{"urls", start.links}};
  if (start.login_item) args[settings_sync::kLoginItemMember] = true;
  const settings_sync::NativeRequest hand_over{settings_sync::kOpenDeepLinksCommand, std::move(args), ""};
  bool said_waiting = false;
  bool looked_again = false;
  for (;;) {
    auto found = settings_sync::search_owner(
        dir, hand_over, {.attempts = kOwnerPatience, .patience = std::nullopt, .give_up_after = kOwnerReplyWait});
    if (found && std::holds_alternative<settings_sync::Forwarded>(*found)) return std::nullopt;
    if (found && std::holds_alternative<settings_sync::Acquired>(*found)) {
      return std::move(std::get<settings_sync::Acquired>(*found).lock);
    }
    const auto holder = settings_sync::lock_holder(dir);
    // `found` here: the lock stayed held and nobody answered.
    if (found && holder && is_headless_host(*holder)) {
      if (!said_waiting) {
        diagnostics << "waiting for " << holder->description() << ", a headless command that holds the settings in "
                    << dir.string() << "\n" << std::flush;
        said_waiting = true;
      }
      continue;
    }
    // The holder let go between the last attempt and the look at it.
    if (found && !holder && !looked_again) {
      looked_again = true;
      continue;
    }
    // A lock file that cannot be opened or locked is the step's own failure, whoever holds nothing.
    if (!found && !holder) return fail(found.error());
    return fail(held_failure(dir, holder, found ? std::nullopt : std::optional<std::string>(found.error())));
  }
}

// The lock that the program this one replaced in place held: the settings were never free meanwhile.
std::optional<settings_sync::SettingsOwnerLock> take_over_owner_lock(const std::filesystem::path& dir, const SetupOptions& options) {
  const auto fd = options.resumed ? options.resumed->take_descriptor(platform::kCarriedOwnerLock) : std::nullopt;
  if (!fd) return std::nullopt;
  auto lock = settings_sync::SettingsOwnerLock::take_over(dir, *fd);
  if (lock) return std::move(*lock);
  (options.diagnostics ? *options.diagnostics : std::cerr) << lock.error() << "\n";
  return std::nullopt;
}

settings_sync::SettingsIpcServer::Listeners taken_over_listeners(const SetupOptions& options) {
  settings_sync::SettingsIpcServer::Listeners listeners;
  if (!options.resumed) return listeners;
  listeners.socket = options.resumed->take_descriptor(platform::kCarriedOwnerSocket).value_or(-1);
  listeners.abstract = options.resumed->take_descriptor(platform::kCarriedOwnerAbstract).value_or(-1);
  return listeners;
}

// The settings window that was on the screen when the program was replaced comes back (the main window
// is made shown or hidden as it was); its page waits for Reload like every other.
void reopen_windows_of_the_replaced_program(app::DesktopApp& app, const SetupOptions& options, std::ostream& diagnostics) {
  if (!options.resumed || !options.resumed->shown(app::kSettingsWindowLabel)) return;
  if (auto opened = settings::open_settings_window(app); !opened) diagnostics << "settings window: " << opened.error() << "\n";
}

}  // namespace

std::map<std::string, int> descriptors_for_restart(app::AppHandle& app, std::ostream& diagnostics,
                                                   std::chrono::milliseconds drain) {
  if (auto engine = app.try_state<engine::EngineState>()) {
    if (auto line = engine::cut_short_by_restart(engine::load_phase(*engine->phase()))) diagnostics << *line << "\n";
  }
  diagnostics.flush();
  std::map<std::string, int> descriptors;
  if (auto lock = app.try_state<settings_sync::SettingsOwnerLock>()) descriptors[platform::kCarriedOwnerLock] = lock->descriptor();
  if (auto server = app.try_state<settings_sync::SettingsIpcServer>()) {
    // A change that waited for the main thread, which runs nothing more, is answered as not made; the
    // callers that come meanwhile wait in the listeners' queues for the new start.
    const auto listeners = server->hand_over(drain);
    if (listeners.socket >= 0) descriptors[platform::kCarriedOwnerSocket] = listeners.socket;
    if (listeners.abstract >= 0) descriptors[platform::kCarriedOwnerAbstract] = listeners.abstract;
  }
  return descriptors;
}

namespace {

SettingsClaim settings_claimed(const std::filesystem::path& path, settings_sync::SettingsOwnerLock lock) {
  return SettingsClaim{path, std::move(lock), std::make_shared<settings::SettingsState>(settings::SettingsState::load(path))};
}

}  // namespace

Result<std::variant<SettingsClaim, StartHandedOver>> claim_settings(app::DesktopApp& app, const SetupOptions& options) {
  if (!options.env("KESTRO_CONFIG_DIR")) {
    if (auto dir = app.app_config_dir(); !dir) return fail("resolve app_config_dir for identity migration", dir.error());
  }
  auto path = settings::settings_path(app);
  if (!path) return fail(path.error());
  // Only the root (or nothing) has no parent: "settings.json" alone lives in the working directory, which
  // is where an empty KESTRO_CONFIG_DIR puts it.
  if (path->empty() || *path == path->root_path()) return fail("settings path has no parent directory");
  const std::filesystem::path settings_dir = path->parent_path();
  if (auto taken = take_over_owner_lock(settings_dir, options)) return settings_claimed(*path, std::move(*taken));
  if (!options.later_start) {
    auto lock = settings_sync::SettingsOwnerLock::acquire(settings_dir);
    if (!lock) return fail(lock.error());
    return settings_claimed(*path, std::move(*lock));
  }
  auto owned = owner_or_lock(settings_dir, *options.later_start, options.diagnostics ? *options.diagnostics : std::cerr);
  KESTRO_TRY(owned);
  if (!*owned) return StartHandedOver{};
  return settings_claimed(*path, std::move(**owned));
}

void apply_claimed_appearance(app::DesktopApp& app, const SettingsClaim& claim) {
  const auto variant = app_shell::theme_variant_for(claim.state->snapshot().general.appearance);
  if (auto set = app.shell().set_theme_variant(variant); !set) {
    app::diagnostic_line("app shell: failed to follow the appearance: ", set.error());
  }
}

Status setup_app(const std::shared_ptr<app::DesktopApp>& app, const SetupOptions& options) {
  auto claimed = claim_settings(*app, options);
  KESTRO_TRY(claimed);
  if (!std::holds_alternative<SettingsClaim>(*claimed)) return {};
  return setup_app(app, options, std::move(std::get<SettingsClaim>(*claimed)));
}

Status setup_app(const std::shared_ptr<app::DesktopApp>& app, const SetupOptions& options, SettingsClaim claim) {
  std::ostream& diagnostics = options.diagnostics ? *options.diagnostics : std::cerr;
  const std::filesystem::path& path = claim.settings_path;
  const std::filesystem::path settings_dir = path.parent_path();

  auto state = std::move(claim.state);
  settings::reconcile_autostart(*app, state->snapshot().general.launch_at_login);
  app->manage(state);
  auto owner_lock = std::make_shared<settings_sync::SettingsOwnerLock>(std::move(claim.lock));
  app->manage(owner_lock);

  model_download::init(*app);
  if (auto repaired = model_download::repair_active_speech_model_selection(*app); !repaired) {
    diagnostics << "active speech model startup repair failed: " << repaired.error() << "\n";
  }

  app->manage(std::make_shared<engine::EngineState>());
  engine::install_dictation_port(*app);
  app->manage(std::make_shared<updater::UpdaterRuntimeState>());

  app_shell::setup(*app);
  app_shell::reconcile_appearance(*app);
  deep_link::setup(*app, {app_shell::open_setup_step, settings::open_settings_window_at,
                          app_shell::bring_forward_on_later_start});
  status_hud::setup(*app);
  set_up_shortcut(*app, options, diagnostics);
  diagnostics.flush();

  auto server = settings_sync::SettingsIpcServer::start(app, settings_dir, taken_over_listeners(options));
  if (!server) return fail(server.error());
  app->manage(*server);
  // Without the watch the application still owns its settings, only not past a removal of its folder.
  auto watch = settings_sync::OwnerFilesWatch::start(settings_dir, owner_lock, *server, state);
  if (watch) {
    app->manage(*watch);
  } else {
    diagnostics << watch.error() << "\n";
  }

  updater::spawn_launch_check(*app);
  reopen_windows_of_the_replaced_program(*app, options, diagnostics);
  if (!options.probe) return {};
  return run_probe(*app);
}

}  // namespace kestro::lib

/*
 * Holds the application's compiled-in configuration and derives the desktop shell's settings from
 * it. compiled_app_config fills each field from constants and embedded data.
 * materialise_app_config runs that function on a thread with a larger stack and either returns the
 * result or ends the process. shell_config copies the shell's fields, adds the process's arguments
 * and paths, and keeps only the small icons.
 */
#include "lib/app_config.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/app_icon.hpp"
#include "kestro/version.hpp"
#include "lib/embedded_assets.hpp"

namespace kestro::lib {
namespace {

// The bridge script is compiled in as a string literal, not read at run time.
constexpr const char kBridgeScript[] =
#include "kestro/bridge_script.inc"
    ;

// 8 << 20 is 8,388,608 bytes, the 8 MiB named in the failure message.
constexpr std::size_t kConfigStackBytes = 8u << 20;
// Window managers and task lists show window icons small; larger images would only weigh on every
// window's properties.
constexpr std::uint32_t kLargestWindowIcon = 128;

platform::WindowOptions main_window() {
  platform::WindowOptions main;
  main.label = app::kMainWindowLabel;
  main.page = "index.html";
  main.title = "";
  main.inner_size = {760, 600};
  main.resizable = false;
  main.decorations = true;
  main.title_bar = platform::TitleBarStyle::Overlay;
  main.window_buttons_at = {18, 20};
  main.transparent = false;
  main.always_on_top = false;
  main.visible_on_all_workspaces = false;
  main.focusable = true;
  main.focused = true;
  main.skip_taskbar = false;
  main.visible = true;
  return main;
}

// The thread writes config or failure, and the caller reads them only after pthread_join, so no
// lock guards them.
struct Materialising {
  AppConfig config;
  std::string failure;
};

// Exceptions are caught and kept as text so that the calling thread can report them.
void* materialise(void* state_pointer) {
  auto* state = static_cast<Materialising*>(state_pointer);
  try {
    state->config = compiled_app_config();
  } catch (const std::exception& e) {
    state->failure = e.what();
  } catch (...) {
    state->failure = "non-string panic payload";
  }
  return nullptr;
}

}  // namespace

AppConfig compiled_app_config() {
  AppConfig config;
  config.product_name = "Kestro";
  config.main_binary_name = "kestro-desktop";
  config.version = kVersion;
  config.identifier = "com.lanternforge.kestro";
  config.description = "kestro — on-device voice dictation for macOS and Windows";
  config.publisher = "lanternforge";
  config.start_windows = {main_window()};
  config.deep_link_schemes = {std::string(platform::kDeepLinkScheme)};
  config.updater_pubkey = KESTRO_UPDATER_PUBKEY;
  // The pages get exactly the shell operations the bridge offers them; the application's own commands
  // are served by the command table.
  config.capabilities = {{{app::kMainWindowLabel, app::kSettingsWindowLabel, app::kStatusHudWindowLabel},
                          {std::string(platform::kOpCloseWindow), std::string(platform::kOpStartDragging),
                           std::string(platform::kOpOpenUrl)}}};
  config.opener_patterns = {"mailto:*", "tel:*", "http://*", "https://*",
                            "x-apple.systempreferences:com.apple.preference.security*"};
  config.assets = embedded_assets();
  config.bridge_script = kBridgeScript;
  return config;
}

// The attributes can be destroyed right after pthread_create; a thread already created keeps the
// stack size it was given.
AppConfig materialise_app_config() {
  Materialising state;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, &materialise, &state);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::fflush(stderr);
    // std::_Exit ends the process at once with status 101 and runs no exit handlers or static
    // destructors.
    std::_Exit(101);
  }
  // state lives on this frame, so the join must come before any read of it and before the frame
  // ends.
  pthread_join(thread, nullptr);
  if (!state.failure.empty()) {
    std::fprintf(stderr, "the generated application configuration failed during creation: %s\n", state.failure.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(state.config);
}

platform::ShellConfig shell_config(const AppConfig& config, std::vector<std::string> arguments,
                                   std::string executable_path, std::string runtime_dir) {
  platform::ShellConfig shell;
  shell.product_name = config.product_name;
  shell.identifier = config.identifier;
  shell.version = config.version;
  shell.assets = config.assets;
  shell.bridge_script = config.bridge_script;
  shell.capabilities = config.capabilities;
  shell.opener_patterns = config.opener_patterns;
  shell.arguments = std::move(arguments);
  shell.executable_path = std::move(executable_path);
  shell.runtime_dir = std::move(runtime_dir);
  // Keeps images sized 1 to 128 in their given order: sizes 16, 32 and 128 pass, while 0 and 256
  // are dropped.
  for (const app::AppIconImage& image : app::app_icon_images()) {
    if (image.size > 0 && image.size <= kLargestWindowIcon) shell.window_icons.push_back(image.bytes);
  }
  return shell;
}

}  // namespace kestro::lib

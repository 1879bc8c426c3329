#include "settings_sync/handler.hpp"

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "settings/state.hpp"
#include "settings_sync/main_thread_change.hpp"

namespace kestro::settings_sync {
namespace {

constexpr std::array<std::string_view, 15> kRoutedCommands = {
    "get_settings",         "update_settings",      "set_shortcut",          "clear_shortcut",
    "engine_status",        "model_status",         "remove_model",          "smart_turn_model_status",
    "microphone_status",    "request_microphone",   "accessibility_status",  "request_accessibility",
    "list_input_devices",   "check_for_updates",    "install_update",
};

// A command whose subsystem has not joined this build answers this instead of running.
Result<Json> not_built(std::string_view command, std::string_view missing) {
  return fail("command " + std::string(command) + " is not available yet: " + std::string(missing) +
              " is not part of this build");
}

bool is_permission_command(std::string_view command) {
  return command == "microphone_status" || command == "request_microphone" ||
         command == "accessibility_status" || command == "request_accessibility";
}

Result<Json> handle_gui_permission_request(const NativeRequest& request) {
  return not_built(request.command, "the permission facility");
}

Result<Json> encode(Result<settings::Settings> settings) {
  if (!settings) return fail(settings.error());
  return to_value(*settings);
}

Result<Json> handle_owner_command(app::AppHandle& app, settings::SettingsState& state, NativeRequest& request) {
  const std::string& command = request.command;
  if (command == "get_settings") return to_value(state.snapshot());
  if (command == "update_settings") {
    if (!request.args.is_object() || !request.args.contains("patch")) {
      return fail("update_settings requires args.patch");
    }
    return encode(apply_patch_on_main_thread(app, std::move(request.args["patch"])));
  }
  if (command == "set_shortcut") {
    auto accelerator = required_string_arg(request.args, "accelerator");
    if (!accelerator) return fail(accelerator.error());
    return encode(apply_shortcut_on_main_thread(app, std::move(*accelerator)));
  }
  if (command == "clear_shortcut") return encode(apply_shortcut_on_main_thread(app, std::nullopt));
  if (command == "remove_model") {
    auto model_id = required_string_arg(request.args, "modelId");
    if (!model_id) return fail(model_id.error());
    return not_built(command, "the model store");
  }
  if (command == "list_input_devices") return not_built(command, "the audio input facility");
  if (command == "engine_status") return not_built(command, "the dictation engine state");
  if (command == "model_status" || command == "smart_turn_model_status") return not_built(command, "the model store");
  if (command == "check_for_updates" || command == "install_update") return not_built(command, "the updater");
  return fail("command " + command + " is not handled by the settings owner");
}

}  // namespace

bool routes_through_gui_owner(std::string_view command) {
  for (auto name : kRoutedCommands) {
    if (name == command) return true;
  }
  return false;
}

std::optional<std::string> string_arg(const Json& args, std::string_view name) {
  if (!args.is_object()) return std::nullopt;
  auto found = args.find(name);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Result<std::string> required_string_arg(const Json& args, std::string_view name) {
  if (auto value = string_arg(args, name)) return *value;
  return fail("missing args." + std::string(name));
}

Result<Json> to_value(const settings::Settings& settings) { return settings::to_value_form(settings); }

Result<settings::Settings> apply_patch_on_main_thread(app::AppHandle& app, Json patch) {
  auto change = [patch = std::move(patch)](app::AppHandle&) -> Result<settings::Settings> {
    return fail("the settings transaction is not part of this build");
  };
  return run_change_on_main_thread(app, "settings", std::move(change), kMainThreadWait);
}

Result<settings::Settings> apply_shortcut_on_main_thread(app::AppHandle& app, std::optional<std::string> accelerator) {
  auto change = [accelerator = std::move(accelerator)](app::AppHandle&) -> Result<settings::Settings> {
    return fail("the shortcut facility is not part of this build");
  };
  return run_change_on_main_thread(app, "shortcut", std::move(change), kMainThreadWait);
}

Result<Json> handle_gui_request(app::AppHandle& app, NativeRequest request) {
  if (is_permission_command(request.command)) return handle_gui_permission_request(request);
  auto state = app.try_state<settings::SettingsState>();
  if (!state) return fail("settings state is not registered");
  auto result = handle_owner_command(app, *state, request);
  if (result) {
    // Every result is a value tree already; a text that is not UTF-8 cannot be written on the socket.
    if (auto checked = to_compact_form(*result); !checked) return fail("encode response", checked.error());
  }
  return result;
}

}  // namespace kestro::settings_sync

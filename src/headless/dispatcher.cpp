#include "headless/dispatcher.hpp"

#include <functional>
#include <optional>
#include <variant>

#include "kestro/version.hpp"
#include "settings/state.hpp"
#include "settings_sync/client.hpp"
#include "settings_sync/handler.hpp"

namespace kestro::headless {
namespace {

using settings::SettingsState;
using settings_sync::NativeRequest;

// What a locally run command works with.
struct LocalContext {
  const NativeRequest& request;
  const HeadlessPaths& paths;
  SettingsState& settings;
  app::TaskRuntime& runtime;
};

Outcome not_built(const std::string& command, std::string_view missing) {
  return fail("command " + command + " is not available yet: " + std::string(missing) +
              " is not part of this build");
}

Outcome update_status_record() {
  Json record = Json::object();
  record["status"] = "not-configured";
  record["currentVersion"] = kVersion;
  record["availableVersion"] = nullptr;
  record["notes"] = nullptr;
  return record;
}

Outcome run_local(const LocalContext& context) {
  const std::string& command = context.request.command;
  const Json& args = context.request.args;
  if (command == "app_version") return Json(kVersion);
  if (command == "get_settings") return settings_sync::to_value(context.settings.snapshot());
  if (command == "update_settings") {
    if (!args.is_object() || !args.contains("patch")) return fail("update_settings requires args.patch");
    return not_built(command, "the settings transaction");
  }
  if (command == "set_shortcut") {
    auto accelerator = required_string_arg(args, "accelerator");
    if (!accelerator) return fail(accelerator.error());
    return not_built(command, "the settings transaction");
  }
  if (command == "clear_shortcut") return not_built(command, "the settings transaction");
  if (command == "check_for_updates") return update_status_record();
  if (command == "install_update") return fail("update installation requires the signed desktop updater context");
  if (command == "remove_model") {
    auto model_id = required_string_arg(args, "modelId");
    if (!model_id) return fail(model_id.error());
    return not_built(command, "the model store");
  }
  if (command == "engine_status" || command == "model_status" || command == "smart_turn_model_status" ||
      command == "download_model" || command == "download_smart_turn_model" ||
      command == "remove_smart_turn_model" || command == "show_models_folder" ||
      command == "cancel_model_download" || command == "cancel_smart_turn_model_download") {
    return not_built(command, "the model store");
  }
  if (command == "microphone_status" || command == "request_microphone" || command == "accessibility_status" ||
      command == "request_accessibility") {
    return not_built(command, "the permission facility");
  }
  if (command == "list_input_devices") return not_built(command, "the audio input facility");
  if (command == "headless_dictate") {
    if (!args.is_object() || !args.contains("request")) return fail("headless_dictate requires args.request");
    return not_built(command, "the diagnostic dictation runner");
  }
  return fail("command " + command + " is not available in the headless host");
}

}  // namespace

Result<Json> to_value(const OrderedJson& record) {
  Json value = to_sorted(record);
  if (auto checked = to_compact_form(value); !checked) return fail("encode response", checked.error());
  return value;
}

Outcome handle(const NativeRequest& request, app::TaskRuntime& runtime, const app::EnvLookup& env) {
  auto paths = HeadlessPaths::discover(env);
  if (!paths) return fail(paths.error());
  if (auto created = app::create_dir_all(paths->config_dir); !created) {
    return fail("create config directory", created.error());
  }
  if (auto created = app::create_dir_all(paths->app_data_dir); !created) {
    return fail("create data directory", created.error());
  }
  // Held only while a shared-state command runs here because no owner answered.
  std::optional<settings_sync::SettingsOwnerLock> owner_lock;
  if (settings_sync::routes_through_gui_owner(request.command)) {
    auto route = settings_sync::route_or_acquire(paths->config_dir, request);
    if (!route) return fail(route.error());
    if (auto* forwarded = std::get_if<settings_sync::Forwarded>(&*route)) return std::move(forwarded->result);
    owner_lock.emplace(std::move(std::get<settings_sync::Acquired>(*route).lock));
  }
  auto state = SettingsState::load(paths->config_dir / settings::kSettingsFileName);
  return run_local(LocalContext{request, *paths, state, runtime});
}

}  // namespace kestro::headless

#include "settings_sync/handler.hpp"

#include <array>

#include <iostream>

#include "deep_link/deep_link.hpp"
#include "engine/audio.hpp"
#include "engine/state.hpp"
#include "model_download/commands.hpp"
#include "model_download/store.hpp"
#include "permissions/mod.hpp"
#include "settings/event.hpp"
#include "settings/state.hpp"
#include "settings/transaction.hpp"
#include "settings_sync/main_thread_change.hpp"
#include "shortcut/shortcut.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"

namespace kestro::settings_sync {
namespace {

constexpr std::array<std::string_view, 15> kRoutedCommands = {
    "get_settings",         "update_settings",      "set_shortcut",          "clear_shortcut",
    "engine_status",        "model_status",         "remove_model",          "smart_turn_model_status",
    "microphone_status",    "request_microphone",   "accessibility_status",  "request_accessibility",
    "list_input_devices",   "check_for_updates",    "install_update",
};

bool is_permission_command(std::string_view command) {
  return command == "microphone_status" || command == "request_microphone" ||
         command == "accessibility_status" || command == "request_accessibility";
}

Result<Json> handle_gui_permission_request(const NativeRequest& request) {
  const auto calls = permissions::system_permission_calls();
  permissions::PermissionStatus status;
  if (request.command == "microphone_status") {
    status = permissions::microphone_status(calls);
  } else if (request.command == "request_microphone") {
    status = permissions::request_microphone(calls).get();
  } else if (request.command == "accessibility_status") {
    status = permissions::accessibility_status(calls);
  } else {
    status = permissions::request_accessibility(calls);
  }
  return permissions::to_json(status);
}

// A later start that could not reach the single-instance guard (its folder was gone, or it ran with another
// runtime folder) and found this owner holding the settings instead: its links, and whether the login
// item started it.
Result<deep_link::LaterStart> later_start_of(const Json& args) {
  const Json* urls = args.is_object() && args.contains("urls") ? &args["urls"] : nullptr;
  if (!urls || !urls->is_array()) return fail("missing args.urls");
  deep_link::LaterStart start;
  for (const auto& url : *urls) {
    if (!url.is_string()) return fail("missing args.urls");
    start.links.push_back(url.get<std::string>());
  }
  if (args.contains(kLoginItemMember)) {
    if (!args[kLoginItemMember].is_boolean()) return fail("args.loginItem must be a boolean");
    start.login_item = args[kLoginItemMember].get<bool>();
  }
  return start;
}

// Taken as the single-instance guard takes a start: what fails is this application's to say.
void open_handed_over_start(app::AppHandle& app, deep_link::LaterStart start) {
  if (auto taken = deep_link::open_later_start(app, std::move(start)); !taken) {
    std::cerr << "later start: " << taken.error() << "\n";
  }
}

Result<Json> encode(Result<settings::Settings> settings) {
  if (!settings) return fail(settings.error());
  return to_value(*settings);
}

Result<Json> encode(Result<OrderedJson> record) {
  if (!record) return fail(record.error());
  return to_sorted(*record);
}

Result<Json> encode(Result<updater::UpdateCheck> check) {
  if (!check) return fail(check.error());
  return to_value(*check);
}

}  // namespace

Json shortcut_patch(const std::optional<std::string>& accelerator) {
  Json shortcut = Json::object();
  shortcut["accelerator"] = accelerator ? Json(*accelerator) : Json(nullptr);
  shortcut["enabled"] = accelerator.has_value();
  return Json{{"dictation", {{"shortcut", shortcut}}}};
}

namespace {

Result<Json> handle_owner_command(app::AppHandle& app, settings::SettingsState& state, NativeRequest& request) {
  const std::string& command = request.command;
  if (command == "get_settings") return to_value(state.snapshot());
  if (command == "update_settings") {
    if (!request.args.is_object() || !request.args.contains("patch")) {
      return fail("update_settings requires args.patch");
    }
    // Here, on the connection's thread: the main thread never spends the work of such a patch's size.
    KESTRO_TRY(settings::refuse_patch_over_size_bound(request.args["patch"]));
    return encode(apply_patch_on_main_thread(app, std::move(request.args["patch"])));
  }
  if (command == "set_shortcut") {
    auto accelerator = required_string_arg(request.args, "accelerator");
    if (!accelerator) return fail(accelerator.error());
    return encode(apply_shortcut_on_main_thread(app, std::move(*accelerator)));
  }
  if (command == "clear_shortcut") return encode(apply_shortcut_on_main_thread(app, std::nullopt));
  if (command == "list_input_devices") {
    auto devices = engine::list_input_devices();
    if (!devices) return fail(devices.error());
    return to_sorted(engine::to_ordered_json(*devices));
  }
  if (command == "engine_status") {
    auto engine = app.try_state<engine::EngineState>();
    if (!engine) return fail("engine state is not registered");
    return to_sorted(engine::to_ordered_json(engine::engine_status(*engine, state)));
  }
  if (command == "model_status") return encode(model_download::commands::model_status(app));
  if (command == "remove_model") {
    auto model_id = required_string_arg(request.args, "modelId");
    if (!model_id) return fail(model_id.error());
    // Checked here as well as in the store: nothing may be removed for an id that names no model.
    if (!model_download::is_valid_model_id(*model_id)) {
      return fail("remove model", model_download::kInvalidModelId);
    }
    return encode(model_download::commands::remove_model(app, *model_id));
  }
  if (command == "smart_turn_model_status") return encode(model_download::commands::smart_turn_model_status(app));
  if (command == "check_for_updates") return encode(updater::run_check(app));
  if (command == "install_update") {
    // The connection restarts the application once this answer is written (or leaves the update waiting
    // for a restart when it cannot be).
    KESTRO_TRY(updater::install_update_from_owner(app));
    return Json(nullptr);
  }
  return fail("command " + command + " is not handled by the settings owner");
}

}  // namespace

bool routes_through_gui_owner(std::string_view command) {
  for (auto name : kRoutedCommands) {
    if (name == command) return true;
  }
  return false;
}

Result<Json> to_value(const settings::Settings& settings) { return settings::to_value_form(settings); }

Json to_value(const updater::UpdateCheck& check) { return to_sorted(updater::to_ordered_json(check)); }

namespace {

// On the main thread: registers `accelerator` (or lets the shortcut go, without one) and stores `patch`,
// which holds that change; either both stand or neither does.
Result<settings::Settings> change_shortcut_then_save(app::AppHandle& handle, settings::SettingsState& state,
                                                     const std::optional<std::string>& accelerator, const Json& patch) {
  // A refusal known now spares grabbing a combination only to let it go again.
  KESTRO_TRY(settings::check_patch(state, patch));
  auto shortcut = handle.try_state<shortcut::ActiveShortcut>();
  if (!shortcut) return fail("active shortcut is not registered");
  // A registration whose settings were not saved would work although it was reported failed, and
  // only until the next start: the registration stands only once the settings are saved.
  Result<settings::Settings> saved = fail("settings were not saved");
  auto save = [&]() -> Status {
    saved = settings::apply_settings_patch(handle, state, patch, settings::kOriginHeadlessCli);
    if (!saved) return fail(saved.error());
    return {};
  };
  Status changed = accelerator ? shortcut::set_shortcut(handle, *shortcut, *accelerator, std::cerr, save)
                               : shortcut::clear_shortcut(handle, *shortcut, save);
  if (!changed) return fail(changed.error());
  return saved;
}

}  // namespace

Result<settings::Settings> apply_patch_on_main_thread(app::AppHandle& app, Json patch) {
  auto change = [patch = std::move(patch)](app::AppHandle& handle) -> Result<settings::Settings> {
    auto state = handle.try_state<settings::SettingsState>();
    if (!state) return fail("settings state is not registered");
    auto after = settings::patched_settings(*state, patch);
    KESTRO_TRY(after);
    // A patch that asks for another shortcut takes effect as `set_shortcut` does: registered, or refused
    // with nothing changed. The shortcut in force is then always the stored one.
    const auto asked = shortcut::asked_accelerator(after->dictation.shortcut);
    if (asked != shortcut::asked_accelerator(state->snapshot().dictation.shortcut)) {
      return change_shortcut_then_save(handle, *state, asked, patch);
    }
    return settings::apply_settings_patch(handle, *state, patch, settings::kOriginHeadlessCli);
  };
  return run_change_on_main_thread(app, "settings", std::move(change), kMainThreadWait);
}

Result<settings::Settings> apply_shortcut_on_main_thread(app::AppHandle& app, std::optional<std::string> accelerator) {
  auto change = [accelerator = std::move(accelerator)](app::AppHandle& handle) -> Result<settings::Settings> {
    auto state = handle.try_state<settings::SettingsState>();
    if (!state) return fail("settings state is not registered");
    return change_shortcut_then_save(handle, *state, accelerator, shortcut_patch(accelerator));
  };
  return run_change_on_main_thread(app, "shortcut", std::move(change), kMainThreadWait);
}

OwnerReply handle_connection_request(app::AppHandle& app, NativeRequest request) {
  if (request.command != kOpenDeepLinksCommand) return {handle_gui_request(app, std::move(request)), {}};
  auto start = later_start_of(request.args);
  if (!start) return {fail(start.error()), {}};
  return {Json(nullptr), [&app, start = std::move(*start)]() mutable { open_handed_over_start(app, std::move(start)); }};
}

Result<Json> handle_gui_request(app::AppHandle& app, NativeRequest request) {
  if (request.command == kOpenDeepLinksCommand) {
    auto start = later_start_of(request.args);
    if (!start) return fail(start.error());
    KESTRO_TRY(deep_link::open_later_start(app, std::move(*start)));
    return Json(nullptr);
  }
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

/*
 * Answers one headless-host command. `handle` finds and creates the config and data directories,
 * points model storage at the data directory and refuses an oversized settings patch early. For
 * commands routed through the desktop owner, it returns the owner's forwarded answer or takes the
 * owner lock itself. Only then does it load settings and call `run_local`, which matches the
 * command name against a chain of string comparisons and calls into settings, models, permissions
 * or the diagnostic dictation. Records are sorted and checked for compact encoding by `to_value`.
 */
#include "headless/dispatcher.hpp"

#include <functional>
#include <optional>
#include <variant>

#include "app/json_record.hpp"
#include "engine/audio.hpp"
#include "engine/headless.hpp"
#include "engine/headless_records.hpp"
#include "engine/state.hpp"
#include "kestro/version.hpp"
#include "model_download/commands.hpp"
#include "model_download/registry.hpp"
#include "model_download/selection.hpp"
#include "model_download/smart_turn_download.hpp"
#include "model_download/speech_download.hpp"
#include "model_download/status.hpp"
#include "model_download/store.hpp"
#include "permissions/mod.hpp"
#include "settings/state.hpp"
#include "settings/transaction.hpp"
#include "settings_sync/client.hpp"
#include "settings_sync/handler.hpp"
#include "settings_sync/strict_json.hpp"
#include "shortcut/shortcut.hpp"
#include "updater/phase.hpp"

namespace kestro::headless {
namespace {

using settings::SettingsState;
using settings_sync::NativeRequest;

// What a locally run command works with.
struct LocalContext {
  // Every member is a reference, and `handle` builds the context from its own locals. The context
  // must therefore not outlive that call.
  const NativeRequest& request;
  const HeadlessPaths& paths;
  SettingsState& settings;
  app::TaskRuntime& runtime;
  const model_download::DownloadSources& downloads;
};

// Without a desktop application there is no updater to ask.
Outcome update_status_record() {
  // This always reports the not-configured phase, whatever the system or settings hold.
  return settings_sync::to_value(updater::phase_snapshot(updater::UpdaterPhase{updater::UpdaterPhase::NotConfigured{}}));
}

template <class T>
Outcome encode_record(const Result<T>& record) {
  // A failed lookup passes through unchanged. A success goes through the ordered record and then
  // the sort and compact check in `to_value`.
  if (!record) return fail(record.error());
  return to_value(model_download::to_ordered_json(*record));
}

Outcome encode_settings(const Result<settings::Settings>& record) {
  if (!record) return fail(record.error());
  return settings_sync::to_value(*record);
}

// The host registers no shortcut, but stores only one that the desktop application can register: it
// refuses an accelerator the hotkey layer cannot read, as the application does.
Status check_asked_shortcut(SettingsState& state, const Json& patch) {
  auto after = settings::patched_settings(state, patch);
  KESTRO_TRY(after);
  const auto asked = shortcut::asked_accelerator(after->dictation.shortcut);
  // The check runs only when the patch leaves an accelerator that differs from the current one. An
  // absent or unchanged accelerator passes, so a patch that leaves the shortcut as it is never
  // fails here.
  if (!asked || asked == shortcut::asked_accelerator(state.snapshot().dictation.shortcut)) return {};
  return shortcut::check_accelerator(*asked);
}

Outcome permission(permissions::PermissionStatus status) { return permissions::to_json(status); }

Outcome engine_status(SettingsState& state) {
  const auto snapshot = state.snapshot();
  auto selection = model_download::active_speech_model_selection(snapshot.dictation.language,
                                                                 snapshot.dictation.active_model_id);
  if (!selection) return fail(selection.error());
  // The host never loads a recogniser nor records.
  engine::EngineStatus status;
  // With no selection, the default `EngineStatus` is answered, without a model id.
  if (*selection) {
    status.model_id = (*selection)->model_id;
    status.model_ready = (*selection)->installed;
  }
  return to_value(engine::to_ordered_json(status));
}

// Deletes the model, stores the choice that the selection now makes (without announcing it), and
// answers the fresh status.
Outcome remove_model(SettingsState& state, const std::string& model_id) {
  // The id is validated before the store is touched, so an invalid id removes nothing.
  if (!model_download::is_valid_model_id(model_id)) return fail("remove model", model_download::kInvalidModelId);
  if (auto removed = model_download::store::remove_model(model_id); !removed) {
    return fail("remove model", removed.error().message);
  }
  const auto snapshot = state.snapshot();
  auto selection = model_download::active_speech_model_selection(snapshot.dictation.language,
                                                                 snapshot.dictation.active_model_id);
  if (!selection) return fail(selection.error());
  // The stored id is rewritten only when the fresh selection reports that it repairs the current
  // one. A failed rewrite fails the command, even though the model is already deleted.
  if (*selection && (*selection)->repairs(snapshot.dictation.active_model_id)) {
    if (auto repaired = state.repair_active_model_id((*selection)->model_id); !repaired) {
      return fail(repaired.error());
    }
  }
  return encode_record(model_download::model_status());
}

template <class Status>
Outcome download_record(const Result<std::vector<Json>>& events, const Result<Status>& status) {
  // Event errors are checked before status errors. On success the answer is an object with an
  // `events` array and a `status` record.
  if (!events) return fail(events.error());
  if (!status) return fail(status.error());
  Json record = Json::object();
  record["events"] = Json(*events);
  auto encoded = to_value(model_download::to_ordered_json(*status));
  KESTRO_TRY(encoded);
  record["status"] = std::move(*encoded);
  return record;
}

// The dictation request refuses a member given twice, which the request record's `args` no longer
// show: it is read again from the arguments as they were sent.
Result<engine::headless::HeadlessDictationRequest> dictation_request(const NativeRequest& request) {
  // Empty raw text leaves only the parsed args, so no repeat check is possible. Otherwise the sent
  // text is parsed again so that a member given twice is marked and the request reader can refuse
  // it.
  if (request.args_text.empty()) return engine::headless::read_headless_dictation_request(request.args["request"]);
  auto sent = settings_sync::parse_marking_repeats(request.args_text);
  KESTRO_TRY(sent);
  auto inner = json_record::member(*sent, "request");
  KESTRO_TRY(inner);
  return engine::headless::read_headless_dictation_request(**inner);
}

// The diagnostic dictation: the request is checked here; a microphone source needs the permission
// before anything is recorded.
Outcome headless_dictate(const NativeRequest& native, const permissions::PermissionCalls& calls,
                         SettingsState& state) {
  const Json& args = native.args;
  if (!args.is_object() || !args.contains("request")) return fail("headless_dictate requires args.request");
  auto request = dictation_request(native);
  if (!request) return fail("decode dictation request", request.error());
  // Only a microphone source needs the permission. Other sources run without asking.
  if (std::holds_alternative<engine::headless::MicrophoneSource>(request->source) &&
      permissions::microphone_status(calls) != permissions::PermissionStatus::Granted) {
    return fail("microphone permission not granted");
  }
  // The dictation runs against a snapshot of the settings taken at this moment.
  auto report = engine::headless::run(*request, state.snapshot());
  if (!report) return fail(report.error());
  return to_value(engine::headless::to_json(*report));
}

Outcome run_local(const LocalContext& context) {
  const std::string& command = context.request.command;
  const Json& args = context.request.args;
  SettingsState& state = context.settings;
  // Commands are matched in order and the first equal name answers, so each name must appear only
  // once in this chain.
  if (command == "app_version") return Json(kVersion);
  if (command == "get_settings") return settings_sync::to_value(state.snapshot());
  if (command == "update_settings") {
    if (!args.is_object() || !args.contains("patch")) return fail("update_settings requires args.patch");
    // The accelerator check runs before the patch is applied, so a refused shortcut fails the
    // whole patch and nothing is stored.
    KESTRO_TRY(check_asked_shortcut(state, args["patch"]));
    return encode_settings(state.apply_headless_patch(args["patch"]));
  }
  if (command == "set_shortcut") {
    auto accelerator = required_string_arg(args, "accelerator");
    if (!accelerator) return fail(accelerator.error());
    KESTRO_TRY(shortcut::check_accelerator(*accelerator));
    // Unlike `update_settings`, this checks the accelerator even when it equals the current one.
    return encode_settings(state.apply_headless_patch(settings_sync::shortcut_patch(*accelerator)));
  }
  if (command == "clear_shortcut") {
    return encode_settings(state.apply_headless_patch(settings_sync::shortcut_patch(std::nullopt)));
  }
  if (command == "engine_status") return engine_status(state);
  if (command == "model_status") return encode_record(model_download::model_status());
  if (command == "remove_model") {
    auto model_id = required_string_arg(args, "modelId");
    if (!model_id) return fail(model_id.error());
    return remove_model(state, *model_id);
  }
  if (command == "download_model") {
    // `modelId` is read with `string_arg`, not `required_string_arg`, so it may be absent here,
    // unlike in `remove_model`.
    auto events = model_download::download_model_headless(context.downloads, string_arg(args, "modelId"));
    if (!events) return fail(events.error());
    // The status is read after the download events are collected, so it reflects the finished
    // download.
    return download_record(events, model_download::model_status());
  }
  if (command == "cancel_model_download") {
    model_download::commands::cancel_model_download_in(model_download::process_download_state());
    // This process runs no download: the ones to stop run (or wait) in others.
    KESTRO_TRY(model_download::commands::cancel_model_downloads_elsewhere(model_download::models_root()));
    return Json();
  }
  if (command == "show_models_folder") {
    if (auto shown = model_download::show_models_folder(); !shown) return fail(shown.error());
    return Json();
  }
  if (command == "smart_turn_model_status") return encode_record(model_download::smart_turn_model_status());
  if (command == "download_smart_turn_model") {
    auto events = model_download::download_smart_turn_headless(context.downloads);
    if (!events) return fail(events.error());
    return download_record(events, model_download::smart_turn_model_status());
  }
  if (command == "remove_smart_turn_model") return encode_record(model_download::remove_smart_turn_model());
  if (command == "cancel_smart_turn_model_download") {
    model_download::commands::cancel_smart_turn_model_download_in(model_download::process_download_state());
    KESTRO_TRY(model_download::commands::cancel_smart_turn_model_downloads_elsewhere(model_download::models_root()));
    return Json();
  }
  // The system permission calls are built only for commands that reach this point.
  const auto calls = permissions::system_permission_calls();
  if (command == "headless_dictate") return headless_dictate(context.request, calls, state);
  if (command == "microphone_status") return permission(permissions::microphone_status(calls));
  if (command == "request_microphone") return permission(permissions::request_microphone(calls).get());
  if (command == "accessibility_status") return permission(permissions::accessibility_status(calls));
  if (command == "request_accessibility") return permission(permissions::request_accessibility(calls));
  if (command == "list_input_devices") {
    auto devices = engine::list_input_devices();
    if (!devices) return fail(devices.error());
    return to_value(engine::to_ordered_json(*devices));
  }
  if (command == "check_for_updates") return update_status_record();
  // An unknown command fails with its name. No command falls through silently.
  if (command == "install_update") return fail("update installation requires the signed desktop updater context");
  return fail("command " + command + " is not available in the headless host");
}

}  // namespace

// `to_compact_form` is called only as a check. Its output is dropped and the sorted value is
// returned.
Result<Json> to_value(const OrderedJson& record) {
  Json value = to_sorted(record);
  if (auto checked = to_compact_form(value); !checked) return fail("encode response", checked.error());
  return value;
}

Outcome handle(const NativeRequest& request, app::TaskRuntime& runtime, const app::EnvLookup& env,
               const model_download::DownloadSources& downloads) {
  auto paths = HeadlessPaths::discover(env);
  if (!paths) return fail(paths.error());
  if (auto created = app::create_private_dir_all(paths->config_dir); !created) {
    return fail("create config directory", created.error());
  }
  if (auto created = app::create_private_dir_all(paths->app_data_dir); !created) {
    return fail("create data directory", created.error());
  }
  // This is set before any command runs, so every model lookup below uses `<app data>/models`.
  model_download::init_headless_models_root(paths->app_data_dir / "models");
  // Refused before an owner is looked for or the settings are held for the work its size would take.
  if (request.command == "update_settings" && request.args.is_object() && request.args.contains("patch")) {
    KESTRO_TRY(settings::refuse_patch_over_size_bound(request.args["patch"]));
  }
  // Held only while a shared-state command runs here because no owner answered.
  std::optional<settings_sync::SettingsOwnerLock> owner_lock;
  // A forwarded answer is returned as is. An acquired lock moves into `owner_lock` and is held
  // until `handle` returns, which covers `run_local`.
  if (settings_sync::routes_through_gui_owner(request.command)) {
    auto route = settings_sync::route_or_acquire(paths->config_dir, request);
    if (!route) return fail(route.error());
    if (auto* forwarded = std::get_if<settings_sync::Forwarded>(&*route)) return std::move(forwarded->result);
    owner_lock.emplace(std::move(std::get<settings_sync::Acquired>(*route).lock));
  }
  // Settings are loaded only after routing, so a forwarded command never reads the settings file
  // in this process.
  auto state = SettingsState::load(paths->config_dir / settings::kSettingsFileName);
  return run_local(LocalContext{request, *paths, state, runtime, downloads});
}

}  // namespace kestro::headless

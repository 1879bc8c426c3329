/*
 * Declares every page command as a row of a table (name, where it runs, argument specs, needed
 * states, body) and dispatches the shell's calls through that table. The dispatcher finds the row
 * by exact name, locks the application, parses the arguments text and runs check_call. It then
 * either runs the body inline on the main thread or queues it on the runtime's worker or blocking
 * pool and posts the answer back to the main thread. Bodies return the compact JSON text of their
 * result or an error text; run_body turns exceptions into errors, and NoAnswer leaves the call
 * unanswered.
 */
#include "lib/commands.hpp"

#include <algorithm>

#include "app_shell/reach.hpp"
#include "app_shell/window_policy.hpp"
#include "engine/audio.hpp"
#include "engine/control.hpp"
#include "engine/state.hpp"
#include "model_download/commands.hpp"
#include "permissions/macos.hpp"
#include "permissions/mod.hpp"
#include "settings/state.hpp"
#include "settings/transaction.hpp"
#include "settings/window.hpp"
#include "shortcut/shortcut.hpp"
#include "status_hud/status_hud.hpp"
#include "updater/commands.hpp"

namespace kestro::lib {
namespace {

using settings::SettingsState;

constexpr const char* kNull = "null";

Result<std::string> json_text(const Result<OrderedJson>& record) {
  if (!record) return fail(record.error());
  return to_compact_form(*record);
}

Result<std::string> json_text(const Result<Json>& value) {
  if (!value) return fail(value.error());
  return to_compact_form(*value);
}

// For commands whose success carries no value: success becomes the text null, so the page receives
// null.
Result<std::string> null_or(const Status& status) {
  if (!status) return fail(status.error());
  return std::string(kNull);
}

Result<std::string> permission(permissions::PermissionStatus status) {
  return to_compact_form(permissions::to_json(status));
}

// Dereferences without a check. This is valid only because check_call has already confirmed each
// StateNeed of the row, so a body that calls state<T> must list the matching need in its row.
template <class T>
T& state(const CommandCall& call) {
  // Checked before the body runs.
  return *call.app.try_state<T>();
}

template <class T>
bool registered(const app::AppHandle& app) {
  return app.try_state<T>() != nullptr;
}

// The name in each need is the text missing_state_text puts in the page's error, e.g. "command
// get_settings: state SettingsState is not registered".
constexpr StateNeed kSettingsState{"SettingsState", &registered<SettingsState>};
constexpr StateNeed kEngineState{"EngineState", &registered<engine::EngineState>};
constexpr StateNeed kActiveShortcut{"ActiveShortcut", &registered<shortcut::ActiveShortcut>};
constexpr StateNeed kStatusHudState{"StatusHudState", &registered<status_hud::StatusHudState>};

// Rows are appended in this order and never reordered. find_command returns the first row with a
// given name, so a second row with the same name would never be reached.
std::vector<CommandRow> build_table() {
  using Call = const CommandCall&;
  const auto main = RunsOn::MainThread;
  const auto task = RunsOn::Task;
  // Downloads hold their thread for as long as they run: the blocking pool, not the workers.
  const auto blocking = RunsOn::BlockingTask;
  std::vector<CommandRow> rows;
  auto add = [&rows](std::string_view name, RunsOn on, std::vector<ArgSpec> args,
                     std::vector<StateNeed> states,
                     std::function<CommandAnswer(Call)> body) {
    rows.push_back({name, on, std::move(args), std::move(states), std::move(body)});
  };

  add("get_settings", main, {}, {kSettingsState}, [](Call c) -> CommandAnswer {
    return settings::get_settings(state<SettingsState>(c));
  });
  // patch is AnyJson and required: any value, null included, passes check_call as long as the
  // member exists.
  add("update_settings", main, {{"patch", ArgKind::AnyJson, true}}, {kSettingsState}, [](Call c) -> CommandAnswer {
    return settings::update_settings(c.app, state<SettingsState>(c), c.args.at("patch"), c.window_label);
  });
  add("open_settings_window", main, {}, {}, [](Call c) -> CommandAnswer {
    return null_or(settings::open_settings_window(c.app));
  });
  add("engine_status", main, {}, {kEngineState, kSettingsState}, [](Call c) -> CommandAnswer {
    return to_compact_form(engine::to_ordered_json(engine::engine_status(state<engine::EngineState>(c),
                                                                         state<SettingsState>(c))));
  });
  add("toggle_dictation", task, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(engine::toggle_dictation_command(c.app));
  });
  add("start_dictation", task, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(engine::start_dictation_command(c.app));
  });
  // The listed states are checked before the body runs even though the body only receives the
  // application; a missing one rejects the call.
  add("stop_dictation", task, {}, {kEngineState, kSettingsState}, [](Call c) -> CommandAnswer {
    return json_text(engine::stop_dictation_command(c.app));
  });
  // The sound server may be slow or stopped: its answer is waited for on a task, never on the main thread.
  add("list_input_devices", task, {}, {}, [](Call) -> CommandAnswer {
    auto devices = engine::list_input_devices();
    if (!devices) return fail(devices.error());
    return to_compact_form(engine::to_ordered_json(*devices));
  });
  add("microphone_status", main, {}, {}, [](Call) -> CommandAnswer {
    return permission(permissions::microphone_status(permissions::system_permission_calls()));
  });
  add("accessibility_status", main, {}, {}, [](Call) -> CommandAnswer {
    return permission(permissions::accessibility_status(permissions::system_permission_calls()));
  });
  add("request_microphone", task, {}, {}, [](Call) -> CommandAnswer {
    // get() waits for the request's result on the task's thread rather than on the main thread.
    return permission(permissions::request_microphone(permissions::system_permission_calls()).get());
  });
  add("request_accessibility", main, {}, {}, [](Call) -> CommandAnswer {
    return permission(permissions::request_accessibility(permissions::system_permission_calls()));
  });
  add("set_shortcut", main, {{"accelerator", ArgKind::Text, true}}, {kActiveShortcut}, [](Call c) -> CommandAnswer {
    // Dereferencing text() holds because accelerator is a required Text argument, which check_call
    // has made sure is present and a string.
    return null_or(shortcut::set_shortcut_command(c.app, *c.text("accelerator")));
  });
  add("clear_shortcut", main, {}, {kActiveShortcut}, [](Call c) -> CommandAnswer {
    return null_or(shortcut::clear_shortcut_command(c.app));
  });
  add("suspend_shortcut_recording", main, {}, {kActiveShortcut}, [](Call c) -> CommandAnswer {
    return null_or(shortcut::suspend_shortcut_recording_command(c.app));
  });
  add("restore_shortcut_recording", main, {}, {kActiveShortcut}, [](Call c) -> CommandAnswer {
    return null_or(shortcut::restore_shortcut_recording_command(c.app));
  });
  add("active_shortcut", main, {}, {kActiveShortcut}, [](Call c) -> CommandAnswer {
    auto held = shortcut::active_shortcut_command(c.app);
    if (!held) return fail(held.error());
    // No held shortcut answers null; otherwise the held value is answered as JSON.
    return to_compact_form(*held ? Json(**held) : Json(nullptr));
  });
  add("model_status", task, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(model_download::commands::model_status(c.app));
  });
  // modelId is optional: when it is absent or null, the body gets an empty optional.
  add("download_model", blocking, {{"modelId", ArgKind::Text, false}}, {}, [](Call c) -> CommandAnswer {
    return json_text(model_download::commands::download_model(c.app, c.text("modelId")));
  });
  add("remove_model", task, {{"modelId", ArgKind::Text, true}}, {}, [](Call c) -> CommandAnswer {
    return json_text(model_download::commands::remove_model(c.app, *c.text("modelId")));
  });
  add("cancel_model_download", main, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(model_download::commands::cancel_model_download(c.app));
  });
  add("show_models_folder", main, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(model_download::commands::show_models_folder(c.app));
  });
  add("smart_turn_model_status", main, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(model_download::commands::smart_turn_model_status(c.app));
  });
  add("download_smart_turn_model", blocking, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(model_download::commands::download_smart_turn_model(c.app));
  });
  add("remove_smart_turn_model", main, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(model_download::commands::remove_smart_turn_model(c.app));
  });
  add("cancel_smart_turn_model_download", main, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(model_download::commands::cancel_smart_turn_model_download(c.app));
  });
  add("check_for_updates", task, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(updater::commands::check_for_updates(c.app));
  });
  add("download_update", task, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(updater::commands::download_update(c.app));
  });
  add("install_update", task, {}, {}, [](Call c) -> CommandAnswer {
    // On success the application restarts before answering.
    if (auto installed = updater::commands::install_update(c.app); !installed) return fail(installed.error());
    return NoAnswer{};
  });
  add("restart_to_update", main, {}, {}, [](Call c) -> CommandAnswer {
    if (auto restarted = updater::commands::restart_to_update(c.app); !restarted) return fail(restarted.error());
    return NoAnswer{};
  });
  add("updater_status", main, {}, {}, [](Call c) -> CommandAnswer {
    return to_compact_form(updater::commands::updater_status(c.app));
  });
  add("status_hud_state", main, {}, {kStatusHudState}, [](Call c) -> CommandAnswer {
    auto mode = status_hud::status_hud_state(c.app);
    // No mode answers null; a mode answers its text as a quoted JSON string.
    if (!mode) return std::string(kNull);
    return to_compact_form(Json(std::string(app::status_hud_mode_text(*mode))));
  });
  add("tray_state", main, {}, {}, [](Call c) -> CommandAnswer {
    return json_text(Result<Json>(app_shell::tray_state_record(c.app)));
  });
  add("open_model_setup", main, {}, {},
      [](Call c) -> CommandAnswer { return json_text(app_shell::open_model_setup(c.app)); });
  // The restart is requested and the call is left unanswered, like the updater's restart commands.
  add("restart_kestro", main, {}, {}, [](Call c) -> CommandAnswer {
    c.app.request_restart();
    return NoAnswer{};
  });
  return rows;
}

// Any exception from a body becomes an error answer naming the command, e.g. "command remove_model
// panicked: " followed by what(). It therefore never unwinds into the shell's handler or a runtime
// task.
CommandAnswer run_body(const CommandRow& row, const CommandCall& call) {
  try {
    return row.body(call);
  } catch (const std::exception& e) {
    return fail("command " + std::string(row.name) + " panicked: " + e.what());
  } catch (...) {
    return fail("command " + std::string(row.name) + " panicked");
  }
}

// Only a Result is sent; for NoAnswer the responder is dropped without a reply.
void answer(platform::Responder& responder, CommandAnswer answer) {
  if (auto* result = std::get_if<Result<std::string>>(&answer)) responder.respond(std::move(*result));
}

}  // namespace

// Gives nullopt both for a missing member and for one that is not a string, null included. Bodies
// that dereference the result rely on check_call having rejected those cases.
std::optional<std::string> CommandCall::text(std::string_view name) const {
  auto found = args.find(name);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Built on first use and kept for the life of the process, so the row pointers that find_command
// returns and that tasks capture stay valid. C++ makes the static's initialisation thread-safe.
std::span<const CommandRow> command_table() {
  static const std::vector<CommandRow> table = build_table();
  return table;
}

// Linear scan with an exact, case-sensitive comparison; nullptr for an unknown name.
const CommandRow* find_command(std::string_view name) {
  for (const auto& row : command_table()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string missing_argument_text(std::string_view command, std::string_view argument) {
  return "command " + std::string(command) + ": missing required argument " + std::string(argument);
}

std::string mistyped_argument_text(std::string_view command, std::string_view argument, const Json& value) {
  return "command " + std::string(command) + ": argument " + std::string(argument) + " must be a text, not " +
         json_type_name(value);
}

std::string missing_state_text(std::string_view command, std::string_view state) {
  return "command " + std::string(command) + ": state " + std::string(state) + " is not registered";
}

std::string invalid_arguments_text(std::string_view command, std::string_view cause) {
  return "command " + std::string(command) + ": invalid arguments: " + std::string(cause);
}

Status check_call(const CommandRow& row, const app::AppHandle& app, const Json& args) {
  // In the order the body takes its parameters: the registered state, then the page's arguments.
  for (const auto& need : row.states) {
    if (!need.registered(app)) return fail(missing_state_text(row.name, need.name));
  }
  // An array or a bare number is rejected here, before any member is looked at.
  if (!args.is_object()) return fail(invalid_arguments_text(row.name, "not an object"));
  for (const auto& wanted : row.args) {
    auto found = args.find(wanted.name);
    // Only an optional Text argument treats null as absent. A required Text set to null counts as
    // present and fails the string check below, and an AnyJson argument set to null is accepted.
    const bool absent = found == args.end() || (wanted.kind == ArgKind::Text && !wanted.required && found->is_null());
    if (absent) {
      if (wanted.required) return fail(missing_argument_text(row.name, wanted.name));
      continue;
    }
    // AnyJson values are never type-checked. For example, {"accelerator": 5} on set_shortcut is
    // rejected with the mistyped text naming the value's JSON type.
    if (wanted.kind == ArgKind::Text && !found->is_string()) {
      return fail(mistyped_argument_text(row.name, wanted.name, *found));
    }
  }
  return {};
}

platform::CommandHandler command_dispatcher(std::weak_ptr<app::AppHandle> weak_app) {
  // Unknown names return NotFound without using the responder. Every other path answers, rejects
  // or hands the responder on, and returns Handled.
  return [weak_app](const platform::Command& command, platform::Responder responder) {
    const CommandRow* row = find_command(command.name);
    if (!row) return platform::CommandDisposition::NotFound;
    // The handle is weak so that the dispatcher does not keep the application alive; once the
    // application has ended, calls are rejected.
    auto app = weak_app.lock();
    if (!app) {
      responder.reject("the application has ended");
      return platform::CommandDisposition::Handled;
    }
    auto args = parse_json(command.args_json);
    if (!args) {
      responder.reject(invalid_arguments_text(row->name, args.error()));
      return platform::CommandDisposition::Handled;
    }
    if (auto checked = check_call(*row, *app, *args); !checked) {
      responder.reject(checked.error());
      return platform::CommandDisposition::Handled;
    }
    // Main-thread rows finish before the handler returns, so the CommandCall may refer to the
    // local args.
    if (row->runs_on == RunsOn::MainThread) {
      answer(responder, run_body(*row, CommandCall{*app, command.window_label, *args}));
      return platform::CommandDisposition::Handled;
    }
    // The job owns everything the body needs after the handler returns: a shared app handle that
    // keeps the application alive until the job ends, the row pointer into the static table, a
    // copy of the label, the moved arguments that CommandCall refers to, and its own copy of the
    // responder.
    auto job = [app, row, label = command.window_label, args = std::move(*args), responder]() mutable {
      CommandAnswer result = run_body(*row, CommandCall{*app, label, args});
      // NoAnswer posts nothing to the main thread, so such a call is never answered.
      if (std::holds_alternative<NoAnswer>(result)) return;
      // Page replies go out on the main thread.
      (void)app->run_on_main_thread([responder, result]() mutable { answer(responder, std::move(result)); });
    };
    // BlockingTask rows go to the detached blocking pool and all other task rows go to the
    // runtime's workers; the row name is passed along with the job.
    if (row->runs_on == RunsOn::BlockingTask) {
      app->runtime().spawn_blocking_detached(std::move(job), std::string(row->name));
    } else {
      app->runtime().spawn(std::move(job), std::string(row->name));
    }
    return platform::CommandDisposition::Handled;
  };
}

}  // namespace kestro::lib

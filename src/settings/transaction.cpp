#include "settings/transaction.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/regular_file.hpp"
#include "app/shell_port.hpp"
#include "model_download/selection.hpp"
#include "model_download/store.hpp"
#include "settings/event.hpp"

namespace kestro::settings {
namespace {

constexpr const char* kApplyStep = "apply settings patch";
constexpr const char* kNotCompatible = "selected speech model is not compatible with the spoken language";

// Counted without recursion, so that a value built deeper than any parser allows is refused safely.
bool deeper_than_limit(const Json& value) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth >= kMaxJsonDepth) return true;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

// The model to store when a patch changed `dictation.activeModelId`.
Status choose_model(Settings& record, const std::optional<std::filesystem::path>& models_root) {
  auto selection = model_download::active_speech_model_selection_in(models_root, record.dictation.language,
                                                                    record.dictation.active_model_id);
  if (!selection) return fail("resolve active speech model", selection.error());
  if (!*selection) return fail(kNotCompatible);
  record.dictation.active_model_id = (*selection)->model_id;
  return {};
}

// A saved version that the next start would set aside (and start from the defaults) would turn an
// accepted change into the loss of every setting; 0 and 1 are read as they are.
Status check_schema_version(const Settings& record) {
  if (!set_aside_at_load(record.schema_version)) return {};
  return fail(kApplyStep, "schemaVersion " + std::to_string(record.schema_version) +
                              " is newer than the supported version " + std::to_string(kCurrentSchemaVersion));
}

// The record `patch` makes of `before`, read back and checked, before the choice of speech model.
Result<Settings> patched_record(const Settings& before, const Json& patch) {
  if (deeper_than_limit(patch)) return fail(kApplyStep, "recursion limit exceeded");
  Json value = to_value_form(before);
  merge(value, patch);
  auto record = read_settings(value);
  if (!record) return fail(kApplyStep, record.error());
  force_invariants(*record);
  KESTRO_TRY(check_schema_version(*record));
  return record;
}

// The record `patch` makes of `before`, with every check of the transaction except the size bound;
// nothing is written.
Result<Settings> candidate_record(const Settings& before, const Json& patch,
                                  const std::optional<std::filesystem::path>& models_root) {
  auto record = patched_record(before, patch);
  KESTRO_TRY(record);
  if (record->dictation.active_model_id != before.dictation.active_model_id) {
    KESTRO_TRY(choose_model(*record, models_root));
  }
  return record;
}

// How much shorter than the defaults' file form the file form of a record can be where both hold the
// same members: the known members' defaults are a few short texts, flags and nulls.
constexpr std::size_t kDefaultsSlack = 256;

struct Change {
  Settings before;
  Settings after;
};

Result<Change> run_transaction(SettingsState& state, const Json& patch,
                               const std::optional<std::filesystem::path>& models_root) {
  auto guard = state.lock();
  Change change{*guard, {}};
  auto after = candidate_record(change.before, patch, models_root);
  if (!after) return fail(after.error());
  change.after = std::move(*after);
  KESTRO_TRY(save_settings_file(state.path(), change.after));
  *guard = change.after;
  return change;
}

void perform_side_effects(app::AppHandle& app, const Change& change, std::string_view origin) {
  const GeneralSettings& before = change.before.general;
  const GeneralSettings& after = change.after.general;
  if (after.launch_at_login != before.launch_at_login) reconcile_autostart(app, after.launch_at_login);
  if (after.show_status_overlay != before.show_status_overlay) app::status_hud_reconcile_settings(app);
  if (after.appearance != before.appearance) app::reconcile_appearance(app);
  emit_settings_changed(app, change.after, std::string(origin));
  if (change.after.dictation.language != change.before.dictation.language) {
    app::request_language_change_restart(app);
  }
  if (!before.auto_download_updates && after.auto_download_updates) app::spawn_deferred_auto_download(app);
}

}  // namespace

void merge(Json& target, const Json& patch) {
  if (!patch.is_object()) {
    target = patch;
    return;
  }
  if (!target.is_object()) target = Json::object();
  for (const auto& [name, member] : patch.items()) {
    if (member.is_null()) {
      target.erase(name);
      continue;
    }
    merge(target[name], member);
  }
}

Result<Json> parse_settings_patch(std::string_view text) {
  auto patch = parse_json(text);
  if (!patch) return fail(kApplyStep, patch.error());
  return patch;
}

Result<Settings> apply_settings_patch_in(app::AppHandle& app, SettingsState& state, const Json& patch,
                                         std::string_view origin,
                                         const std::optional<std::filesystem::path>& models_root) {
  auto change = run_transaction(state, patch, models_root);
  if (!change) return fail(change.error());
  perform_side_effects(app, *change, origin);
  return std::move(change->after);
}

Result<Settings> apply_settings_patch(app::AppHandle& app, SettingsState& state, const Json& patch,
                                      std::string_view origin) {
  return apply_settings_patch_in(app, state, patch, origin, model_download::models_root());
}

Result<Settings> apply_headless_patch_in(SettingsState& state, const Json& patch,
                                         const std::optional<std::filesystem::path>& models_root) {
  auto change = run_transaction(state, patch, models_root);
  if (!change) return fail(change.error());
  return std::move(change->after);
}

Result<Settings> SettingsState::apply_headless_patch(const Json& patch) {
  return apply_headless_patch_in(*this, patch, model_download::models_root());
}

Result<Settings> patched_settings(SettingsState& state, const Json& patch) {
  auto record = candidate_record(state.snapshot(), patch, model_download::models_root());
  KESTRO_TRY(record);
  KESTRO_TRY(settings_file_bytes(*record));
  return record;
}

Status check_patch(SettingsState& state, const Json& patch) {
  KESTRO_TRY(patched_settings(state, patch));
  return {};
}

Status refuse_patch_over_size_bound(const Json& patch) {
  // Whatever a patch writes ends up in the record (only its nulls and the values that lenient members
  // drop do not), and the members it leaves alone cost the record in force little less than they cost
  // the defaults: the record the patch makes of the defaults is, give or take the slack, no larger than
  // the one it makes of any record.
  auto record = patched_record(Settings{}, patch);
  if (!record) return {};
  auto bytes = encode_file_form(*record);
  if (!bytes || bytes->size() <= kMaxSettingsFileBytes + kDefaultsSlack) return {};
  return fail("settings would exceed the " + app::byte_size_text(kMaxSettingsFileBytes) + " limit (at least " +
              std::to_string(bytes->size() - kDefaultsSlack) + " bytes)");
}

void reconcile_autostart(platform::Autostart& autostart, bool enabled) {
  auto current = autostart.is_enabled();
  const bool is_enabled = current && *current;
  if (enabled == is_enabled) return;
  auto changed = enabled ? autostart.enable() : autostart.disable();
  if (!changed) std::fprintf(stderr, "autostart reconcile failed: %s\n", changed.error().c_str());
}

void reconcile_autostart(app::AppHandle& app, bool enabled) {
  if (auto autostart = app.try_state<platform::Autostart>()) reconcile_autostart(*autostart, enabled);
}

Result<std::string> get_settings(SettingsState& state) { return encode_compact_form(state.snapshot()); }

Result<std::string> update_settings(app::AppHandle& app, SettingsState& state, const Json& patch,
                                    std::string_view origin) {
  auto record = apply_settings_patch(app, state, patch, origin);
  if (!record) return fail(record.error());
  return encode_compact_form(*record);
}

}  // namespace kestro::settings

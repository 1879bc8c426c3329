#pragma once
// The one way settings change: a JSON merge patch applied to the record in force under the settings
// lock, read back as a record (one whose `schemaVersion` the next start would set aside is refused), the
// changed choice of speech model checked, the file replaced crash-safely, and only then the record in
// memory replaced. The desktop application's form then performs the change's side effects outside the
// lock; the headless form performs none.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "platform/autostart.hpp"
#include "settings/settings.hpp"
#include "settings/state.hpp"

namespace kestro::settings {

// RFC 7396: `target` becomes the merge of itself and `patch`.
void merge(Json& target, const Json& patch);

// A patch text from outside, read with the nesting limit. The error reads "apply settings patch: ...".
Result<Json> parse_settings_patch(std::string_view text);

// Runs on the main thread. After the change is stored, in this order: the login item when
// `launchAtLogin` changed, the HUD when `showStatusOverlay` changed, "settings-changed" with `origin`,
// the dictation restart when the language changed, the deferred update download when automatic
// downloads were just switched on. `models_root` is the store the model check reads (the process's
// store in the first form).
Result<Settings> apply_settings_patch(app::AppHandle& app, SettingsState& state, const Json& patch,
                                      std::string_view origin);
Result<Settings> apply_settings_patch_in(app::AppHandle& app, SettingsState& state, const Json& patch,
                                         std::string_view origin,
                                         const std::optional<std::filesystem::path>& models_root);

// The transaction alone, as `SettingsState::apply_headless_patch` runs it, over the store at `models_root`.
Result<Settings> apply_headless_patch_in(SettingsState& state, const Json& patch,
                                         const std::optional<std::filesystem::path>& models_root);

// Whether the transaction would take `patch` over the settings in force now: its refusal when not (the
// record built by the same steps, the size bound included); nothing is written. For a change with an
// effect of its own outside the settings (a shortcut registration), which need not be made at all when
// the settings would refuse it. A change that lands in between can still make the transaction refuse:
// such a caller undoes its effect when the transaction fails.
Status check_patch(SettingsState& state, const Json& patch);
// The same check, answering the record the transaction would store.
Result<Settings> patched_settings(SettingsState& state, const Json& patch);

// Refuses, without the settings in force and before any lock, a patch that would make a record over the
// size bound of any record it were applied to ("settings would exceed the 512 KiB limit (at least <n>
// bytes)"); any other patch passes, to be judged by the transaction. A patch that adds many members is
// turned away here before the settings are held for the work its size takes.
Status refuse_patch_over_size_bound(const Json& patch);

// Makes the login item match `enabled`; failures are printed ("autostart reconcile failed: ...").
// The application form uses the registered `platform::Autostart` and does nothing without one.
void reconcile_autostart(app::AppHandle& app, bool enabled);
void reconcile_autostart(platform::Autostart& autostart, bool enabled);

// Command bodies: the record in the compact form.
Result<std::string> get_settings(SettingsState& state);
Result<std::string> update_settings(app::AppHandle& app, SettingsState& state, const Json& patch,
                                    std::string_view origin);

}  // namespace kestro::settings

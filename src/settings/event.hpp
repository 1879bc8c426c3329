#pragma once
// The "settings-changed" announcement that follows every stored change in the desktop application.

#include <string>

#include "app/app_handle.hpp"
#include "settings/settings.hpp"

namespace kestro::settings {

inline constexpr const char* kSettingsChangedEvent = "settings-changed";
inline constexpr const char* kOriginHeadlessCli = "headless-cli";
inline constexpr const char* kOriginModelRuntime = "model-runtime";

struct SettingsChanged {
  Settings settings;
  std::string origin;  // the calling window's label, "headless-cli" or "model-runtime"
};

// The payload text: {"settings":<compact record>,"origin":"..."}.
Result<std::string> encode_settings_changed(const SettingsChanged& payload);

// Emits "settings-changed" to every window; a failed delivery is ignored without a message.
void emit_settings_changed(app::AppHandle& app, Settings settings, std::string origin);

}  // namespace kestro::settings

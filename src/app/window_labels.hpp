#pragma once
// The labels of the desktop application's windows: what the configuration, the capability, the window
// policy and the settings window name them by.

namespace kestro::app {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kSettingsWindowLabel = "settings";
inline constexpr const char* kStatusHudWindowLabel = "status-hud";

}  // namespace kestro::app

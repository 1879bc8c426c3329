#pragma once
// The settings owner's side of a forwarded command: the desktop application (or the test owner) runs one
// of the fifteen shared-state commands with its registered state and answers a value or an error text
// (and takes the links of a later start that found it instead of the single-instance guard).
// Settings and shortcut changes are carried to the main thread, which the connection waits for at most
// five seconds before it withdraws a change that has not begun; one under way is waited for to its end.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "settings/settings.hpp"
#include "settings_sync/records.hpp"
#include "updater/phase.hpp"

namespace kestro::settings_sync {

// Exactly the commands that touch state shared with a running desktop application.
bool routes_through_gui_owner(std::string_view command);

// Sent by a later desktop start, never by the headless host: the start's `kestro:` links as `args.urls`
// (and `args.loginItem` true when the login item started it), taken as if the single-instance guard had
// handed the start over: its links, else a window brought forward. Answers null.
inline constexpr const char* kOpenDeepLinksCommand = "open_deep_links";
inline constexpr const char* kLoginItemMember = "loginItem";

// The merge patch a shortcut change stores: the accelerator (null when clearing), enabled exactly when
// there is one.
Json shortcut_patch(const std::optional<std::string>& accelerator);

// Result encoders: value trees whose objects list their members in byte order.
Result<Json> to_value(const settings::Settings& settings);
Json to_value(const updater::UpdateCheck& check);

inline constexpr std::chrono::seconds kMainThreadWait{5};
inline constexpr const char* kWaitTimedOut = "timed out waiting on channel";
inline constexpr const char* kWaitDisconnected = "channel is empty and sending half is closed";

// Blocking; called on a connection thread, never on the main thread. A patch that changes the shortcut
// the settings ask for registers it (or lets it go) as `apply_shortcut_on_main_thread` does, and is
// refused with its error, changing nothing, when the shortcut cannot be registered.
Result<settings::Settings> apply_patch_on_main_thread(app::AppHandle& app, Json patch);
Result<settings::Settings> apply_shortcut_on_main_thread(app::AppHandle& app, std::optional<std::string> accelerator);

Result<Json> handle_gui_request(app::AppHandle& app, NativeRequest request);

// The same for a connection: the answer to write, and what is done only once the client has all of it
// (a later start's links, which a start that gave up waiting must never have opened after all).
struct OwnerReply {
  Result<Json> answer;
  std::function<void()> once_delivered;
};
OwnerReply handle_connection_request(app::AppHandle& app, NativeRequest request);

}  // namespace kestro::settings_sync

#pragma once
// The shell's registered state: the menu-bar icon, the hidden marks of the user-facing windows, the
// windows minimised in place of hiding them, the cached icon visual, the pending start recovery, the
// engine error text, the recording clock and the exit-requested flag. Each part has a lock of its own
// and no operation holds two at once; a part whose lock a failing holder left broken reads as absent and
// is not written.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/poison_lock.hpp"
#include "app_shell/canvas.hpp"
#include "platform/shell.hpp"
#include "settings/window.hpp"

namespace kestro::app_shell {

// The settings tab that the menu offers after a failed start.
enum class StartRecovery : std::uint8_t { Permissions, Dictation };

// "Permissions", "Dictation".
std::string_view debug_name(StartRecovery recovery);
settings::SettingsTab settings_tab(StartRecovery recovery);
// "permissions", "dictation": the tab named in the trace line.
std::string_view trace_target(StartRecovery recovery);

// The icon and its changeable items. Handles are shared: callers copy the whole record under the lock
// and work on the copy.
struct TrayState {
  std::shared_ptr<platform::Tray> icon;
  std::shared_ptr<platform::TrayMenuItem> status_item;
  std::shared_ptr<platform::TrayMenuItem> toggle_item;
  std::shared_ptr<platform::TrayMenuItem> update_item;
  std::shared_ptr<platform::TrayMenuItem> settings_item;
};

using MonotonicClock = std::chrono::steady_clock;

struct AppShellState {
  // The clock of the status line; tests give their own.
  std::function<MonotonicClock::time_point()> now = [] { return MonotonicClock::now(); };
  // How long the tray refresher waits between two refreshes.
  std::chrono::milliseconds refresh_interval{1000};

  PoisonLock<std::optional<TrayState>> tray;
  PoisonLock<std::set<std::string, std::less<>>> hidden_windows;
  // User-facing windows that a close minimised in place of hiding them, while no tray host showed the
  // icon: hidden once a host shows it.
  PoisonLock<std::set<std::string, std::less<>>> minimised_for_close;
  PoisonLock<std::optional<TrayVisual>> cached_visual;
  PoisonLock<std::optional<StartRecovery>> pending_recovery;
  PoisonLock<std::optional<std::string>> engine_error;
  PoisonLock<std::optional<MonotonicClock::time_point>> recording_clock;
  // Written with release, read with acquire ordering.
  std::atomic<bool> exit_requested{false};
  // How many tray refreshers were started (one serves a whole dictation).
  std::atomic<std::uint64_t> refreshers_started{0};
};

// A copy of one part, or nothing when its lock is broken.
template <class T>
std::optional<T> read_part(PoisonLock<T>& part) {
  auto guard = part.lock();
  if (!guard) return std::nullopt;
  return **guard;
}

// Replaces one part; a broken lock leaves it alone. False when nothing was written.
template <class T>
bool write_part(PoisonLock<T>& part, T value) {
  auto guard = part.lock();
  if (!guard) return false;
  **guard = std::move(value);
  return true;
}

std::shared_ptr<AppShellState> shell_state(const app::AppHandle& app);

// Readers (absent when no state is registered or the part's lock is broken).
std::optional<std::string> last_error(const app::AppHandle& app);
std::optional<StartRecovery> last_recovery(const app::AppHandle& app);
std::optional<TrayState> tray_state(const app::AppHandle& app);
// Whether a tray host shows the icon now (none shows an icon that was never created).
bool tray_icon_shown(const app::AppHandle& app);

// Stores both, each under its own lock, the text first.
void set_engine_error(const app::AppHandle& app, std::optional<std::string> error,
                      std::optional<StartRecovery> recovery);

bool exit_requested(const app::AppHandle& app);
void set_exit_requested(const app::AppHandle& app);

}  // namespace kestro::app_shell

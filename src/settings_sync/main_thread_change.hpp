#pragma once
// Carries one settings change from a connection thread to the main thread and waits a bounded time for
// its answer. A change that has not begun when the wait gives up is withdrawn, so that an answer of
// failure always means that nothing changed; one that has begun is waited for to its end, whatever it
// takes, and its own answer is given.

#include <chrono>
#include <functional>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/result.hpp"
#include "settings/settings.hpp"

namespace kestro::settings_sync {

using MainThreadChange = std::function<Result<settings::Settings>(app::AppHandle&)>;

// `what` names the change in the failure texts: "schedule <what> update: " when it cannot be posted,
// "wait for <what> update: " followed by "timed out waiting on channel" (withdrawn unbegun after `wait`)
// or "channel is empty and sending half is closed" (ended without an answer).
Result<settings::Settings> run_change_on_main_thread(app::AppHandle& app, std::string_view what,
                                                     MainThreadChange change, std::chrono::milliseconds wait);

}  // namespace kestro::settings_sync

#pragma once
// The headless host's side of the owner channel: forward a shared-state command to the running settings
// owner, or, when none listens, take the owner lock so the host can run the command itself.

#include <chrono>
#include <filesystem>
#include <optional>
#include <variant>

#include "app/json.hpp"
#include "app/result.hpp"
#include "settings_sync/owner_lock.hpp"
#include "settings_sync/records.hpp"

namespace kestro::settings_sync {

struct Forwarded {
  Json result;  // null when the owner's reply carried none
};
struct Acquired {
  SettingsOwnerLock lock;
};
using OwnerRoute = std::variant<Forwarded, Acquired>;

inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
inline constexpr int kOwnerAttempts = 100;
inline constexpr std::chrono::milliseconds kOwnerRetryPause{20};
inline constexpr std::chrono::seconds kResponseTimeout{30};
inline constexpr std::chrono::seconds kInstallResponseTimeout{2700};
inline constexpr const char* kOwnerUnavailable =
    "Kestro owns settings but its command channel is unavailable; retry shortly";

// Blocks for up to about two seconds while the lock is held and no owner answers, then for as long as
// the owner takes to answer. Once a connection was made its outcome is final. A listener of another user
// is a failed connect: nothing is sent to it.
Result<OwnerRoute> route_or_acquire(const std::filesystem::path& config_dir, const NativeRequest& request);

// The search inside `route_or_acquire`, with its limits: attempts of 20 ms each, and the longest wait for
// each piece of an answer (the command's own when none). `OwnerBusy` when the lock stayed held and no
// owner answered.
struct OwnerSearchLimits {
  int attempts = kOwnerAttempts;
  std::optional<std::chrono::seconds> reply_timeout;
};
struct OwnerBusy {};
using OwnerSearch = std::variant<Forwarded, Acquired, OwnerBusy>;
Result<OwnerSearch> search_owner(const std::filesystem::path& config_dir, const NativeRequest& request,
                                 const OwnerSearchLimits& limits);

}  // namespace kestro::settings_sync

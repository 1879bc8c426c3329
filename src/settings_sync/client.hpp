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
inline constexpr const char* kRequestTooLarge = "settings owner request exceeded 1 MiB";
inline constexpr int kOwnerAttempts = 100;
inline constexpr std::chrono::milliseconds kOwnerRetryPause{20};
// How long an owner may take to answer before the client says, once, that it goes on waiting for it.
inline constexpr std::chrono::seconds kResponseTimeout{30};
inline constexpr std::chrono::seconds kInstallResponseTimeout{2700};  // an installation's, which downloads
inline constexpr const char* kOwnerUnavailable =
    "Kestro owns settings but its command channel is unavailable; retry shortly";

// Blocks for up to about two seconds while the lock is held and no owner answers, then for as long as
// the owner takes to answer: while its process runs (also stopped), however long; after 30 s one line on
// standard error says whom it waits for. The owner answers a change that its main thread did not begin
// in time as failed, and withdraws it, so an answer of failure means that nothing changed. Once a
// connection was made its outcome is final. A listener of another user is a failed connect: nothing is sent to it.
// A request larger than the owner reads is refused at once ("settings owner request exceeded 1 MiB").
Result<OwnerRoute> route_or_acquire(const std::filesystem::path& config_dir, const NativeRequest& request);

// The search inside `route_or_acquire`, with its limits: attempts of 20 ms each; how long the owner may
// take before the client says that it waits; and, for a request that the owner acts on only once its
// answer went out (a later start's links), a time after which the client gives up instead: it shuts its
// reading side first, so that the owner then cannot act on it. `OwnerBusy` when the lock stayed held and
// no owner answered.
struct OwnerSearchLimits {
  int attempts = kOwnerAttempts;
  std::optional<std::chrono::milliseconds> patience;  // the command's own when none
  std::optional<std::chrono::milliseconds> give_up_after;
};
struct OwnerBusy {};
using OwnerSearch = std::variant<Forwarded, Acquired, OwnerBusy>;
Result<OwnerSearch> search_owner(const std::filesystem::path& config_dir, const NativeRequest& request,
                                 const OwnerSearchLimits& limits);

}  // namespace kestro::settings_sync

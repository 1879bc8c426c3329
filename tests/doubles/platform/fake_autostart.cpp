/*
 * Keeps launch-at-login in memory. Every call goes into calls_ before any scripted error is
 * checked, so failed calls are recorded too, and all state sits behind one mutex.
 */
#include "platform/fake_autostart.hpp"

namespace kestro::platform {

Result<bool> FakeAutostart::is_enabled() {
  std::lock_guard lock(mutex_);
  calls_.push_back("is_enabled");
  if (query_error_) return fail(*query_error_);
  return enabled_;
}

Status FakeAutostart::change(const char* call, bool enabled) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
  // A failing change leaves enabled_ as it was; passing nullopt to fail_changes makes changes
  // succeed again.
  if (change_error_) return fail(*change_error_);
  enabled_ = enabled;
  return {};
}

Status FakeAutostart::enable() { return change("enable", true); }
Status FakeAutostart::disable() { return change("disable", false); }

std::vector<std::string> FakeAutostart::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeAutostart::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void FakeAutostart::fail_query(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  query_error_ = std::move(error);
}

void FakeAutostart::fail_changes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  change_error_ = std::move(error);
}

}  // namespace kestro::platform

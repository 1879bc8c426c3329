/*
 * Keeps hotkey registrations keyed by their describe text. register and unregister record each
 * call before deciding, so failed calls appear in calls(). press and release look up the
 * registered callback and run it on the caller's thread.
 */
#include "platform/fake_hotkey.hpp"

#include <algorithm>

namespace kestro::platform {

Status FakeHotkeyLayer::register_hotkey(const Hotkey& hotkey, HotkeyCallback callback) {
  const auto described = describe(hotkey);
  std::lock_guard lock(mutex_);
  calls_.push_back("register " + described);
  // Refusals are checked before duplicates, and the first refusal matching the combination decides
  // the error. They apply only to registration, not to entries already held.
  for (const auto& [refused, error] : refusals_) {
    if (refused == described) return fail(error);
  }
  for (const auto& entry : entries_) {
    // A second registration of the same combination fails, so each described text has at most one
    // entry.
    if (entry.described == described) return fail("hotkey " + described + " is already registered");
  }
  entries_.push_back({described, std::move(callback)});
  return {};
}

Status FakeHotkeyLayer::unregister_hotkey(const Hotkey& hotkey) {
  const auto described = describe(hotkey);
  std::lock_guard lock(mutex_);
  calls_.push_back("unregister " + described);
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return entry.described == described; });
  if (found == entries_.end()) return fail("hotkey " + described + " is not registered");
  entries_.erase(found);
  return {};
}

void FakeHotkeyLayer::refuse(const std::string& described, std::string error) {
  std::lock_guard lock(mutex_);
  refusals_.emplace_back(described, std::move(error));
}

void FakeHotkeyLayer::stop_refusing(const std::string& described) {
  std::lock_guard lock(mutex_);
  // Removes every refusal added for this combination, however many times refuse was called.
  std::erase_if(refusals_, [&](const auto& refusal) { return refusal.first == described; });
}

bool FakeHotkeyLayer::press(const std::string& described) { return deliver(described, HotkeyEvent::Pressed); }

bool FakeHotkeyLayer::release(const std::string& described) {
  return deliver(described, HotkeyEvent::Released);
}

bool FakeHotkeyLayer::deliver(const std::string& described, HotkeyEvent event) {
  // The callback is copied under the lock and run after the lock is released, so a callback that
  // registers or unregisters hotkeys does not deadlock on the non-recursive mutex.
  HotkeyCallback callback;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.described == described) callback = entry.callback;
    }
  }
  if (!callback) return false;
  callback(event);
  return true;
}

std::vector<std::string> FakeHotkeyLayer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeHotkeyLayer::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<std::string> FakeHotkeyLayer::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : entries_) names.push_back(entry.described);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kestro::platform

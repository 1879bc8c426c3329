/*
 * Keeps a status the test sets and queues each access request's completion in arrival order, so
 * the test can later call or discard the oldest one. One mutex guards all state.
 */
#include "platform/fake_microphone_access.hpp"

namespace kestro::platform {

std::int64_t FakeMicrophoneAccess::authorization_status() {
  std::lock_guard lock(mutex_);
  return status_;
}

void FakeMicrophoneAccess::request_access(std::function<void(bool granted)> completion) {
  std::lock_guard lock(mutex_);
  ++requests_;
  pending_.push_back(std::move(completion));
}

void FakeMicrophoneAccess::set_status(std::int64_t status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

int FakeMicrophoneAccess::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::function<void(bool)> FakeMicrophoneAccess::take_oldest() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return {};
  auto oldest = std::move(pending_.front());
  pending_.erase(pending_.begin());
  return oldest;
}

void FakeMicrophoneAccess::answer(bool granted, int times) {
  auto completion = take_oldest();
  // The completion runs after take_oldest has released the lock, so it may call back into this
  // object. An empty queue yields an empty function and the loop never runs.
  for (int i = 0; i < times && completion; ++i) completion(granted);
}

void FakeMicrophoneAccess::drop() { take_oldest(); }

}  // namespace kestro::platform

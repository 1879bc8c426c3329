#pragma once
// Launch at login in memory, for tests: it records every call and can be told to fail.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.hpp"

namespace kestro::platform {

class FakeAutostart final : public Autostart {
 public:
  explicit FakeAutostart(bool enabled = false) : enabled_(enabled) {}

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  // "is_enabled", "enable", "disable", in call order.
  std::vector<std::string> calls() const;
  bool enabled() const;
  void fail_query(std::optional<std::string> error);
  void fail_changes(std::optional<std::string> error);

 private:
  Status change(const char* call, bool enabled);

  mutable std::mutex mutex_;
  bool enabled_;
  std::optional<std::string> query_error_;
  std::optional<std::string> change_error_;
  std::vector<std::string> calls_;
};

}  // namespace kestro::platform

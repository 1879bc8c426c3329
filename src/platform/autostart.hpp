#pragma once
// Launch at login: whether the application starts when the user logs in, and switching it.

#include "app/result.hpp"

namespace kestro::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

}  // namespace kestro::platform

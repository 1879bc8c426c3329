#pragma once
// Launch at login: whether the application starts when the user logs in, and switching it.

#include "app/result.hpp"

namespace kestro::platform {

// What the login item starts the application with: a start that carries it is the system's, at login,
// and never asks a running instance for a window (a launcher's or a terminal's start does).
inline constexpr const char* kLoginItemArgument = "--kestro-login-item";

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

}  // namespace kestro::platform

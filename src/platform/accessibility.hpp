#pragma once
// Whether this process may post key events into other applications, and whether the system currently
// shields keyboard input from them. On X11 "trusted" means a display is reachable and offers the XTEST
// extension, so a missing display shows up as a refused permission instead of text silently lost; X11
// has no secure input mode, so it is never on.

namespace kestro::platform {

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Never prompts the user.
  virtual bool is_process_trusted() = 0;
  virtual bool is_secure_input_enabled() = 0;
  // Asks the system to offer the user the trust prompt; answers nothing (ask `is_process_trusted` after).
  virtual void prompt_for_trust() = 0;
};

// The answers of this process's desktop session.
Accessibility& system_accessibility();

// Fixed answers, for tests.
class FixedAccessibility final : public Accessibility {
 public:
  bool trusted = true;
  bool secure_input = false;
  int prompts = 0;

  bool is_process_trusted() override { return trusted; }
  bool is_secure_input_enabled() override { return secure_input; }
  void prompt_for_trust() override { ++prompts; }
};

}  // namespace kestro::platform

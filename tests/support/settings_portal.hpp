#pragma once
// A stand-in for the desktop's settings portal on a session bus: `org.freedesktop.portal.Desktop` at
// /org/freedesktop/portal/desktop with the `org.freedesktop.portal.Settings` interface, publishing the
// `color-scheme` of `org.freedesktop.appearance` (0 no preference, 1 dark, 2 light) through `ReadOne`,
// `Read` and `ReadAll`, and announcing a change with `SettingChanged`, as GNOME's and KDE's portals do.

#include <cstdint>
#include <memory>
#include <string>

#include "app/result.hpp"

namespace kestro::testing {

class SettingsPortal {
 public:
  enum class Answers {
    Always,
    // An older portal: `ReadOne` is unknown, `Read` answers.
    ReadOnly,
    // Takes the calls and never answers them: a portal that hangs.
    Never,
  };

  // Connects to the bus at `bus_address` and takes the portal's name there; see `failure`.
  SettingsPortal(const std::string& bus_address, std::uint32_t color_scheme, Answers answers = Answers::Always);
  ~SettingsPortal();
  SettingsPortal(const SettingsPortal&) = delete;
  SettingsPortal& operator=(const SettingsPortal&) = delete;

  // Why the portal is not on the bus; empty when it is.
  const std::string& failure() const;
  // The desktop switches its scheme: the value changes and `SettingChanged` is sent.
  Status set_color_scheme(std::uint32_t color_scheme);
  // How many reads of the colour scheme the portal was asked.
  int reads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::testing

#pragma once
// Launch at login as an XDG autostart entry: a desktop entry file in the user's autostart folder whose
// presence means enabled.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/paths.hpp"
#include "app/result.hpp"
#include "platform/autostart.hpp"

namespace kestro::platform {

inline constexpr const char* kAutostartEntryName = "com.lanternforge.kestro.desktop";

// ($XDG_CONFIG_HOME when non-empty and absolute, else $HOME/.config) / "autostart".
Result<std::filesystem::path> default_autostart_dir(const app::EnvLookup& env = app::process_env);

// The running program's own file.
Result<std::filesystem::path> current_executable();

// One argument of an `Exec` value: always in double quotes, with the quoting, field-code and string
// escapes applied, so that any path reads back as exactly one argument. Fails for text that is not
// UTF-8 or holds a control character that a desktop entry cannot carry.
Result<std::string> quote_exec_argument(std::string_view argument);

// Puts a file `dir`/`name` (a desktop entry, an icon) in place whole: written beside it and renamed, so
// that nobody ever reads half of it. `dir` exists.
Status install_desktop_entry(const std::filesystem::path& dir, std::string_view name, std::string_view text);

// The first lines of every entry file of the application; the icon is the one in the icon theme
// (xdg_app_icon.hpp).
inline constexpr const char* kDesktopEntryHead =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Version=1.0\n"
    "Name=Kestro\n"
    "Icon=kestro\n";

// The whole entry file for starting `executable` with the login item's argument.
Result<std::string> autostart_entry_text(const std::filesystem::path& executable);

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path autostart_dir, std::filesystem::path executable);

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  std::filesystem::path entry_path() const { return dir_ / kAutostartEntryName; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path executable_;
};

// The login item of the running program in the user's autostart folder.
Result<std::shared_ptr<Autostart>> user_xdg_autostart(const app::EnvLookup& env = app::process_env);

}  // namespace kestro::platform

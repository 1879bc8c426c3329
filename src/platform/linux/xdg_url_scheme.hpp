#pragma once
// The application as the desktop's handler of its deep-link scheme: a desktop entry `kestro.desktop` in
// the user's applications folder (`Exec=<kestro> %u`, `MimeType=x-scheme-handler/kestro;`, and actions
// that open the settings and the setup screens, so the application stays reachable without a tray
// host), made the scheme's default with `xdg-mime default`.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "app/result.hpp"

namespace kestro::platform {

inline constexpr const char* kUrlSchemeEntryName = "kestro.desktop";
inline constexpr const char* kUrlSchemeMimeType = "x-scheme-handler/kestro";

// ($XDG_DATA_HOME when non-empty and absolute, else $HOME/.local/share) / "applications".
Result<std::filesystem::path> default_applications_dir(const app::EnvLookup& env = app::process_env);

// The whole entry file for `executable`.
Result<std::string> url_scheme_entry_text(const std::filesystem::path& executable);

// Runs a helper program and waits for it (platform::run_and_wait in the application).
using HelperRunner = std::function<Status(const std::string& program, const std::vector<std::string>& arguments)>;

// Writes the entry when it is missing or says something else, and then makes it the scheme's default.
// An entry that is already in place is left alone, and so is the user's choice of another default. When
// the default cannot be set, the entry is removed again, so that the next start tries anew.
Status register_url_scheme_handler(const std::filesystem::path& applications_dir,
                                   const std::filesystem::path& executable, const HelperRunner& run);

}  // namespace kestro::platform

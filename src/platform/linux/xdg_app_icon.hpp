#pragma once
// The application's icon in the user's hicolor icon theme, beside its desktop entries: a PNG file for each
// size (<icons>/hicolor/<n>x<n>/apps/kestro.png) and the drawing (<icons>/hicolor/scalable/apps/kestro.svg),
// so that panels, menus and window managers find it by the name that the entries give.

#include <filesystem>
#include <span>

#include "app/app_icon.hpp"
#include "app/paths.hpp"
#include "app/result.hpp"

namespace kestro::platform {

// ($XDG_DATA_HOME when non-empty and absolute, else $HOME/.local/share) / "icons".
Result<std::filesystem::path> default_icons_dir(const app::EnvLookup& env = app::process_env);

// Where one image of the icon goes under `icons_dir`.
std::filesystem::path app_icon_path(const std::filesystem::path& icons_dir, const app::AppIconImage& image);

// Writes each image's file when it is missing or holds something else; a file already in place is left
// alone. Stops at the first failure.
Status install_app_icon(const std::filesystem::path& icons_dir, std::span<const app::AppIconImage> images);

}  // namespace kestro::platform

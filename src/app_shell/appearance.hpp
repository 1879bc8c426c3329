#pragma once
// The shell's own drawing follows the appearance setting as the pages do: the window buttons over the
// pages and the lists that their drop-downs open take the light or the dark variant of the desktop's
// theme for "light" and "dark", and the desktop's own for "auto" (the pages then follow the desktop too).

#include <string_view>

#include "app/app_handle.hpp"
#include "platform/shell.hpp"

namespace kestro::app_shell {

// "light" and "dark" give their variant; any other text, as on the pages, counts as "auto".
platform::ThemeVariant theme_variant_for(std::string_view appearance);

// Tells the shell the variant of the stored appearance; a failure is printed. Called at set-up and after
// every settings change of the appearance.
void reconcile_appearance(app::AppHandle& app);

}  // namespace kestro::app_shell

// The colour scheme that the desktop publishes through the settings portal (xdg_settings_portal.hpp): a
// GTK 3 theme does not follow it, so the shell does; no bus, no portal, or a portal that never answers
// leave GTK's own theme in force.

#include "platform/linux/gtk_shell.hpp"

namespace kestro::platform::gtk {
namespace {

// The first windows are painted in the appearance's colour from their first frame, so the scheme must be
// known before they are built. A portal answers within milliseconds; one that is slower (or started on
// demand) delays the start by this much at most, and its answer repaints the windows when it comes.
// Without a bus or a portal the bus says so at once.
constexpr std::chrono::milliseconds kFirstAnswerWait{500};

}  // namespace

// ---- The shell's part: the pages, the window buttons and the tray follow the published scheme ----------

void GtkShell::follow_desktop_color_scheme() {
  color_scheme_portal_ = ColorSchemePortal::start([this](DesktopColorScheme scheme) { take_desktop_color_scheme(scheme); });
  color_scheme_portal_->wait_for_first_answer(kFirstAnswerWait);
}

void GtkShell::take_desktop_color_scheme(DesktopColorScheme scheme) {
  if (scheme == desktop_color_scheme_) return;
  desktop_color_scheme_ = scheme;
  // GTK_THEME forces the theme and its variant on GTK whatever the settings say, and WebKit reads it too:
  // the pages and the window buttons then keep to it.
  const char* forced = g_getenv("GTK_THEME");
  GtkSettings* settings = gtk_settings_get_default();
  if (settings && !(forced && *forced)) {
    // GTK draws its theme's dark variant, and WebKit tells the pages "prefers-color-scheme: dark", while
    // this setting holds; without a published scheme the desktop's own value comes back. A theme that is
    // dark by its name ("...-dark") has no light variant: under a published light scheme it stays dark,
    // for GTK and the pages alike.
    if (!desktop_prefers_dark_) {
      gboolean own = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &own, nullptr);
      desktop_prefers_dark_ = own;
    }
    const bool dark = scheme == DesktopColorScheme::NoPreference ? *desktop_prefers_dark_ : scheme == DesktopColorScheme::Dark;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
  desktop_theme_changed();
}

void GtkShell::on_desktop_theme_change(std::function<void()> follower) { desktop_theme_followers_.push_back(std::move(follower)); }

void GtkShell::desktop_theme_changed() {
  apply_theme_variant();
  for (const auto& follower : desktop_theme_followers_) follower();
}

}  // namespace kestro::platform::gtk

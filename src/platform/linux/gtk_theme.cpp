// The light or dark variant of the desktop's GTK theme for the shell's own drawing: the window buttons
// over the pages and the lists that the pages' drop-downs open follow the appearance the pages show. The
// desktop's theme stays in place; the chosen variant of it lies just above it as a style provider of the
// screen, so the application's own styles and the user's still come first.
// The windows and their web views are painted in the pages' own background colour of that appearance, so
// that a window shows it from its first frame, before its page has painted anything.

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/linux/gtk_shell.hpp"

namespace kestro::platform::gtk {
namespace {

constexpr std::string_view kDarkSuffix = "-dark";
constexpr const char* kFallbackTheme = "Adwaita";
// GTK keeps the desktop's theme at the settings' priority (not at the theme's); the variant goes just
// above it and below the application's own styles.
constexpr guint kVariantPriority = GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1;

// The theme GTK draws with: GTK_THEME's name (without its ":variant"), else the desktop's theme setting.
// A "-dark" theme counts as the dark variant of the theme it is named after.
std::string base_theme_name() {
  std::string name;
  if (const char* forced = g_getenv("GTK_THEME"); forced && *forced) {
    name = forced;
    name.resize(name.find(':') == std::string::npos ? name.size() : name.find(':'));
  } else if (GtkSettings* settings = gtk_settings_get_default()) {
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme, nullptr);
    if (theme) name = theme;
    g_free(theme);
  }
  if (name.size() > kDarkSuffix.size() && rules::ascii_lower(name).ends_with(kDarkSuffix)) {
    name.resize(name.size() - kDarkSuffix.size());
  }
  return name.empty() ? kFallbackTheme : name;
}

void on_theme_setting_changed(GObject*, GParamSpec*, gpointer shell) { static_cast<GtkShell*>(shell)->desktop_theme_changed(); }

// The pages' background (`--color-surface` of the front end's design tokens) in the light and the dark
// theme.
constexpr GdkRGBA kLightPageBackground{1.0, 1.0, 1.0, 1.0};
constexpr GdkRGBA kDarkPageBackground{0x18 / 255.0, 0x18 / 255.0, 0x1b / 255.0, 1.0};

bool dark_by_name(std::string name) {
  name = rules::ascii_lower(name);
  return name.ends_with(":dark") || name.ends_with(kDarkSuffix) || name.find("-dark:") != std::string::npos;
}

// Whether the web views tell the pages "prefers-color-scheme: dark": the dark variant is preferred, or
// the theme in force is a dark one by its name.
bool desktop_theme_is_dark() {
  if (const char* forced = g_getenv("GTK_THEME"); forced && *forced) return dark_by_name(forced);
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const bool dark = prefer_dark || (theme && dark_by_name(theme));
  g_free(theme);
  return dark;
}

std::string css_colour(const GdkRGBA& colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(colour.red * 255 + 0.5),
                static_cast<unsigned>(colour.green * 255 + 0.5), static_cast<unsigned>(colour.blue * 255 + 0.5));
  return text;
}

}  // namespace

Status GtkShell::set_theme_variant(ThemeVariant variant) {
  auto apply = [this, variant] {
    theme_variant_ = variant;
    apply_theme_variant();
  };
  if (is_main_thread()) {
    apply();
    return {};
  }
  return post(apply);
}

void GtkShell::apply_theme_variant() {
  // Before the display is open there is nothing to style; the start applies the variant then.
  GdkScreen* screen = gdk_display_get_default() ? gdk_screen_get_default() : nullptr;
  if (!screen) return;
  apply_page_background(screen);
  tell_pages_the_appearance();
  GtkCssProvider* wanted = nullptr;
  if (theme_variant_ != ThemeVariant::System) {
    // Owned by GTK, which keeps each theme it loaded.
    wanted = gtk_css_provider_get_named(base_theme_name().c_str(), theme_variant_ == ThemeVariant::Dark ? "dark" : nullptr);
  }
  if (wanted == theme_variant_provider_) return;
  if (theme_variant_provider_) {
    gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(theme_variant_provider_));
  }
  if (wanted) {
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(wanted), kVariantPriority);
  }
  theme_variant_provider_ = wanted;
}

GdkRGBA GtkShell::page_background() const {
  const bool dark = theme_variant_ == ThemeVariant::System ? desktop_theme_is_dark() : theme_variant_ == ThemeVariant::Dark;
  return dark ? kDarkPageBackground : kLightPageBackground;
}

void GtkShell::apply_page_background(GdkScreen* screen) {
  const GdkRGBA colour = page_background();
  if (page_background_provider_ && gdk_rgba_equal(&colour, &page_background_shown_)) return;
  page_background_shown_ = colour;
  const std::string css = "window." + std::string(kPageWindowClass) + " { background-color: " + css_colour(colour) + "; }";
  if (!page_background_provider_) {
    page_background_provider_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(page_background_provider_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_css_provider_load_from_data(page_background_provider_, css.c_str(), -1, nullptr);
  for (const auto& window : windows_now()) window->paint_background(colour);
}

std::string GtkShell::page_appearance_script() const {
  const char* appearance = "auto";
  // While the appearance is "auto" the page resolves it as its own theme code does.
  const char* theme = "matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'";
  if (theme_variant_ == ThemeVariant::Light) appearance = "light", theme = "'light'";
  if (theme_variant_ == ThemeVariant::Dark) appearance = "dark", theme = "'dark'";
  return std::string("(() => { const root = document.documentElement; if (!root) return; root.dataset.appearance = '") +
         appearance + "'; root.dataset.theme = " + theme + "; })();";
}

// The pages shown now follow a change themselves; the script is for the pages loaded (or reloaded) later.
void GtkShell::tell_pages_the_appearance() {
  std::string script = page_appearance_script();
  if (script == page_appearance_told_) return;
  page_appearance_told_ = std::move(script);
  for (const auto& window : windows_now()) window->start_pages_in_appearance(page_appearance_told_);
}

void GtkShell::follow_theme_setting() {
  // The desktop may switch its theme, or its preference for the dark variant, while the application
  // runs: the variant and the pages' background then come from the new one.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting_changed), this);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_setting_changed), this);
  }
  apply_theme_variant();
}

}  // namespace kestro::platform::gtk

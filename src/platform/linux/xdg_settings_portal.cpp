// The settings portal's colour scheme: read once, then followed through the portal's change signal.

#include "platform/linux/xdg_settings_portal.hpp"

#include <gio/gio.h>

#include <cstring>

namespace kestro::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
// A portal that is started on demand answers within a few seconds; one that never answers costs nothing
// but this call.
constexpr int kReadLimitMs = 20000;

DesktopColorScheme scheme_of(GVariant* value) {
  // `Read` wraps the value in one more variant than `ReadOne` does.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  guint32 published = 0;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) published = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  switch (published) {
    case 1: return DesktopColorScheme::Dark;
    case 2: return DesktopColorScheme::Light;
    default: return DesktopColorScheme::NoPreference;
  }
}

}  // namespace

// Shared by every call and the subscription in flight, which may outlive the reader.
struct ColorSchemePortal::Watch {
  std::function<void(DesktopColorScheme)> changed;  // empty once the reader is gone
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  // A change signal came first: the answer to the first read is older than it.
  bool signalled = false;
  bool read_legacy = false;  // `ReadOne` was unknown: asked with `Read`
  // The first read has its answer, or there is none to come (no bus, no portal, a failed call).
  bool settled = false;

  ~Watch() {
    g_object_unref(cancellable);
    if (bus) g_object_unref(bus);
  }

  void tell(DesktopColorScheme scheme) const {
    if (changed) changed(scheme);
  }
};

namespace {

using WatchPtr = std::shared_ptr<ColorSchemePortal::Watch>;

gpointer box(const WatchPtr& watch) { return new WatchPtr(watch); }
WatchPtr unbox(gpointer data) {
  auto* boxed = static_cast<WatchPtr*>(data);
  WatchPtr watch = *boxed;
  delete boxed;
  return watch;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
  const WatchPtr& watch = *static_cast<WatchPtr*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (std::strcmp(name_space, kAppearanceNamespace) == 0 && std::strcmp(key, kColorSchemeKey) == 0) {
    watch->signalled = true;
    watch->settled = true;
    watch->tell(scheme_of(value));
  }
  g_variant_unref(value);
}

void read_color_scheme(const WatchPtr& watch, const char* method);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  const WatchPtr watch = unbox(data);
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!answer) {
    // A portal older than `ReadOne` has only `Read`.
    const bool old_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (old_portal && watch->changed && !watch->signalled && !watch->read_legacy) {
      watch->read_legacy = true;
      read_color_scheme(watch, "Read");
      return;
    }
    watch->settled = true;
    return;
  }
  watch->settled = true;
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  if (!watch->signalled) watch->tell(scheme_of(value));
  g_variant_unref(value);
  g_variant_unref(answer);
}

void read_color_scheme(const WatchPtr& watch, const char* method) {
  g_dbus_connection_call(watch->bus, kPortalName, kPortalPath, kSettingsInterface, method,
                         g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kReadLimitMs, watch->cancellable, &on_read, box(watch));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  const WatchPtr watch = unbox(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_error_free(error);
    watch->settled = true;
    return;
  }
  // The process's shared connection: the bus going away must not end the application.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  if (!watch->changed) {
    g_object_unref(bus);
    return;
  }
  watch->bus = bus;
  // Subscribed before the read, so that no change falls between the two.
  watch->subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearanceNamespace,
      G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed, box(watch), [](gpointer boxed) { delete static_cast<WatchPtr*>(boxed); });
  read_color_scheme(watch, "ReadOne");
}

}  // namespace

std::unique_ptr<ColorSchemePortal> ColorSchemePortal::start(std::function<void(DesktopColorScheme)> changed) {
  auto watch = std::make_shared<Watch>();
  watch->changed = std::move(changed);
  g_bus_get(G_BUS_TYPE_SESSION, watch->cancellable, &on_bus, box(watch));
  return std::unique_ptr<ColorSchemePortal>(new ColorSchemePortal(std::move(watch)));
}

void ColorSchemePortal::wait_for_first_answer(std::chrono::milliseconds limit) {
  bool expired = false;
  const guint timer = g_timeout_add(static_cast<guint>(limit.count()), +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!watch_->settled && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
}

ColorSchemePortal::~ColorSchemePortal() {
  watch_->changed = nullptr;
  g_cancellable_cancel(watch_->cancellable);
  if (watch_->subscription) g_dbus_connection_signal_unsubscribe(watch_->bus, watch_->subscription);
}

}  // namespace kestro::platform

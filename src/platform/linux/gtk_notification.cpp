// Desktop notifications through the notification server of the session bus
// (org.freedesktop.Notifications), whose answer tells whether one is there to show them.

#include <gio/gio.h>

#include "platform/linux/gtk_shell.hpp"

namespace kestro::platform::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// How long a notification stays: the server's own choice.
constexpr gint32 kServerTimeout = -1;

std::string error_text(GError*& error) {
  std::string text = error ? error->message : "unknown failure";
  g_clear_error(&error);
  return text;
}

}  // namespace

Status GtkShell::send_notification(const Notification& notification) {
  if (is_main_thread()) return fail("send a notification: not from the main thread");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail("connect to the session bus", error_text(error));
  // The process's shared connection: its loss must not end the process (the tray says the same).
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  const gchar* const no_actions[] = {nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kService, kPath, kService, "Notify",
      g_variant_new("(susss^asa{sv}i)", config().product_name.c_str(), 0u, notification.icon_name.c_str(),
                    notification.summary.c_str(), notification.body.c_str(), no_actions, &hints, kServerTimeout),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return fail("notify", error_text(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace kestro::platform::gtk

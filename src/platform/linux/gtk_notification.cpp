// Desktop notifications through the notification server of the session bus
// (org.freedesktop.Notifications), whose answer tells whether one is there to show them.

#include <gio/gio.h>

#include <string>
#include <string_view>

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

// Whether the server reads a body as markup: the capability "body-markup" says so. A server that cannot
// tell is taken to show the text as it is.
bool reads_body_markup(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kService, "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  GVariantIter* capabilities = nullptr;
  g_variant_get(reply, "(as)", &capabilities);
  bool markup = false;
  const gchar* capability = nullptr;
  while (g_variant_iter_next(capabilities, "&s", &capability)) markup = markup || g_strcmp0(capability, "body-markup") == 0;
  g_variant_iter_free(capabilities);
  g_variant_unref(reply);
  return markup;
}

// The body as such a server shows `text`: the three characters that markup reads are written as entities,
// which every server's markup knows (a device's name may hold "&" or "<").
std::string markup_body(std::string_view text) {
  std::string body;
  body.reserve(text.size());
  for (const char c : text) {
    if (c == '&') {
      body += "&amp;";
    } else if (c == '<') {
      body += "&lt;";
    } else if (c == '>') {
      body += "&gt;";
    } else {
      body += c;
    }
  }
  return body;
}

}  // namespace

Status GtkShell::send_notification(const Notification& notification) {
  if (is_main_thread()) return fail("send a notification: not from the main thread");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail("connect to the session bus", error_text(error));
  // The process's shared connection: its loss must not end the process (the tray says the same).
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  const std::string body = reads_body_markup(bus) ? markup_body(notification.body) : notification.body;
  const gchar* const no_actions[] = {nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kService, kPath, kService, "Notify",
      g_variant_new("(susss^asa{sv}i)", config().product_name.c_str(), 0u, notification.icon_name.c_str(),
                    notification.summary.c_str(), body.c_str(), no_actions, &hints, kServerTimeout),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return fail("notify", error_text(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace kestro::platform::gtk

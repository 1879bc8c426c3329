/*
 * Gives a test double its own presence on a D-Bus bus through GIO: a private connection, one
 * object registered on it, and a well-known name requested for it. serve_on_bus runs these steps
 * in that order and stores the connection and registration id in the caller's BusPresence as each
 * one succeeds. leave_bus can then undo exactly what was done, even after a later step fails.
 */
#include "support/bus_object.hpp"

#include "support/glib_context.hpp"

namespace kestro::testing {

Result<GDBusConnection*> connect_to_bus(const std::string& address) {
  GError* error = nullptr;
  // MESSAGE_BUS_CONNECTION makes GIO register with the bus and get a unique name, which
  // RequestName needs later.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) return fail("connect to the bus", take_error(error));
  return connection;
}

Result<guint> register_bus_object(GDBusConnection* connection, const char* xml, const char* path,
                                  const GDBusInterfaceVTable& vtable, gpointer data) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GError* error = nullptr;
  // Only the first interface of the parsed XML is served. The parsed node is released right after.
  // A registration id of 0 means failure.
  const guint registration =
      g_dbus_connection_register_object(connection, path, node->interfaces[0], &vtable, data, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (!registration) return fail(std::string("register ") + path, take_error(error));
  return registration;
}

// The blocking call waits at most 10000 ms. Because the request does not queue, any reply other
// than primary owner is reported as the name being taken.
Status take_bus_name(GDBusConnection* connection, const char* name) {
  GError* error = nullptr;
  // 4: DBUS_NAME_FLAG_DO_NOT_QUEUE.
  GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!owned) return fail(std::string("take the name ") + name, take_error(error));
  guint answer = 0;
  g_variant_get(owned, "(u)", &answer);
  g_variant_unref(owned);
  // 1: DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER.
  if (answer != 1) return fail(std::string("the name ") + name + " is taken");
  return {};
}

// The object is unregistered while the connection is still open. The connection is then closed and
// its reference dropped. A null connection means nothing was set up.
void leave_bus(GDBusConnection* connection, guint registration) {
  if (!connection) return;
  if (registration) g_dbus_connection_unregister_object(connection, registration);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

Status serve_on_bus(const std::string& address, const char* xml, const char* path, const GDBusInterfaceVTable& vtable,
                    gpointer data, const char* name, BusPresence& presence) {
  auto connected = connect_to_bus(address);
  if (!connected) return fail(connected.error());
  presence.connection = *connected;
  auto registered = register_bus_object(presence.connection, xml, path, vtable, data);
  if (!registered) return fail(registered.error());
  presence.registration = *registered;
  return take_bus_name(presence.connection, name);
}

}  // namespace kestro::testing

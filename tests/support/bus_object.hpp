#pragma once
// What the test doubles that stand in for a program on a bus share: a connection of their own, an object
// served on it, and the program's well-known name taken.

#include <gio/gio.h>

#include <string>

#include "app/result.hpp"

namespace kestro::testing {

// A connection of its own to the bus at `address`, as a separate program has.
Result<GDBusConnection*> connect_to_bus(const std::string& address);

// Serves the first interface of `xml` at `path` through `vtable` with `data`: the registration's id.
Result<guint> register_bus_object(GDBusConnection* connection, const char* xml, const char* path,
                                  const GDBusInterfaceVTable& vtable, gpointer data);

// Takes `name` on the bus; fails when another connection holds it.
Status take_bus_name(GDBusConnection* connection, const char* name);

// Withdraws the object registered as `registration` (none: 0), then closes and drops the connection.
void leave_bus(GDBusConnection* connection, guint registration);

// What a double holds on the bus, for `leave_bus`.
struct BusPresence {
  GDBusConnection* connection = nullptr;
  guint registration = 0;
};

// The three steps above for a double that stands in for one program: what was done is in `presence` even
// when a later step fails.
Status serve_on_bus(const std::string& address, const char* xml, const char* path, const GDBusInterfaceVTable& vtable,
                    gpointer data, const char* name, BusPresence& presence);

}  // namespace kestro::testing

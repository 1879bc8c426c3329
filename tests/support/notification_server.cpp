/*
 * Runs a notification server on a private GLib main context, in a thread of its own, and records
 * every Notify call. The constructor takes the bus with that context as the thread default, then
 * starts the loop that runs it. on_call answers each call on the loop thread while received copies
 * the record on the test's thread, so both go through the mutex. The destructor stops the loop
 * before it leaves the bus and drops the context.
 */
#include "support/notification_server.hpp"

#include <gio/gio.h>

#include <mutex>

#include "support/bus_object.hpp"
#include "support/glib_context.hpp"

namespace kestro::testing {
namespace {

constexpr const char* kServerXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
  </interface>
</node>)";

constexpr const char* kPath = "/org/freedesktop/Notifications";

}  // namespace

struct NotificationServer::Impl {
  std::string failure;
  mutable std::mutex mutex;
  std::vector<ReceivedNotification> received;
  GMainContext* context = nullptr;
  ContextLoopThread loop;
  BusPresence presence;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string name = method;
    if (name == "GetCapabilities") {
      // Only "body" is listed, not "body-markup": the server advertises no markup reading.
      const gchar* const capabilities[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "test-notifications", "tests", "1", "1.2"));
    } else if (name == "Notify") {
      const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      // The &s strings point into `parameters` and are copied into the record before the call
      // returns; replaces_id, actions, hints and the timeout are skipped, so a replacing call
      // still gets a new id.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, nullptr, &icon, &summary, &body, nullptr, nullptr,
                    nullptr);
      guint id = 0;
      {
        std::lock_guard lock(impl->mutex);
        impl->received.push_back({app_name, icon, summary, body});
        // The id is the count after the push: the first notification gets 1, the third 3, and none
        // gets 0.
        id = static_cast<guint>(impl->received.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
      // CloseNotification, and any other method, gets an empty reply and changes nothing.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void take_the_bus(const std::string& address) {
    static const GDBusInterfaceVTable vtable{&Impl::on_call, nullptr, nullptr, {}};
    auto served = serve_on_bus(address, kServerXml, kPath, vtable, this, "org.freedesktop.Notifications", presence);
    if (!served) failure = served.error();
  }
};

NotificationServer::NotificationServer(const std::string& bus_address) : impl_(std::make_unique<Impl>()) {
  impl_->context = g_main_context_new();
  // With the context as the thread default while the bus is taken, the registration's calls are
  // dispatched on it rather than on the caller's context.
  g_main_context_push_thread_default(impl_->context);
  impl_->take_the_bus(bus_address);
  g_main_context_pop_thread_default(impl_->context);
  impl_->loop.start(impl_->context);
}

NotificationServer::~NotificationServer() {
  // The loop stops before the registration and the context go away, so no call is handled on a
  // server being torn down.
  impl_->loop.stop();
  leave_bus(impl_->presence.connection, impl_->presence.registration);
  g_main_context_unref(impl_->context);
}

const std::string& NotificationServer::failure() const { return impl_->failure; }

std::vector<ReceivedNotification> NotificationServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

}  // namespace kestro::testing

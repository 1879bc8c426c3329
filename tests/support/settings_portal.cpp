/*
 * Serves a settings portal object on the bus at a given address from its own GLib main context,
 * which a loop thread runs once the constructor has registered the object. Method calls arrive in
 * `on_call` on that thread. The test thread changes the scheme and reads the count of reads, and
 * emits `SettingChanged` on the loop thread through `on_portal_thread`. The scheme and the count
 * are atomics because both threads touch them; `answers` and `failure` are written only before the
 * loop starts.
 */
#include "support/settings_portal.hpp"

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <future>
#include <vector>

#include "support/bus_object.hpp"
#include "support/glib_context.hpp"

namespace kestro::testing {
namespace {

constexpr const char* kPortalXml = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

}  // namespace

struct SettingsPortal::Impl {
  Answers answers = Answers::Always;
  std::atomic<std::uint32_t> color_scheme{0};
  std::atomic<int> reads{0};
  std::string failure;
  GMainContext* context = nullptr;
  ContextLoopThread loop;
  BusPresence presence;
  std::vector<GDBusMethodInvocation*> unanswered;  // the host thread's

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string name = method;
    // Parked calls still count as reads, except `ReadAll`, so a test can see that a hung portal
    // was asked; the invocations wait in `unanswered` until the destructor answers them.
    if (impl->answers == Answers::Never) {
      if (name != "ReadAll") ++impl->reads;
      impl->unanswered.push_back(invocation);
      return;
    }
    // Only `ReadOne` is refused here; `Read` and `ReadAll` fall through and answer normally.
    if (impl->answers == Answers::ReadOnly && name == "ReadOne") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "No such method \"ReadOne\"");
      return;
    }
    // `ReadAll` ignores its list of namespaces, always answers the one namespace with the one key,
    // and does not add to `reads`.
    if (name == "ReadAll") {
      GVariantBuilder keys;
      g_variant_builder_init(&keys, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&keys, "{sv}", kKey, g_variant_new_uint32(impl->color_scheme.load()));
      GVariantBuilder all;
      g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
      g_variant_builder_add(&all, "{sa{sv}}", kNamespace, &keys);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
      return;
    }
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    // Any other namespace or key gets NotFound and is not counted as a read.
    if (std::string(name_space) != kNamespace || std::string(key) != kKey) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found");
      return;
    }
    ++impl->reads;
    GVariant* value = g_variant_new_uint32(impl->color_scheme.load());
    // `Read` answers with the value in a further variant.
    if (name == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  // Every property read answers 2, whatever its name; the interface declares only `version`.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(2);
  }

  void take_the_bus(const std::string& address) {
    static const GDBusInterfaceVTable vtable{&Impl::on_call, &Impl::on_get, nullptr, {}};
    auto served = serve_on_bus(address, kPortalXml, kPath, vtable, this, "org.freedesktop.portal.Desktop", presence);
    if (!served) failure = served.error();
  }

  // Runs `work` on the portal's thread and waits for it.
  void on_portal_thread(std::function<void()> work) { run_in_context(context, std::move(work)); }
};

SettingsPortal::SettingsPortal(const std::string& bus_address, std::uint32_t color_scheme, Answers answers)
    : impl_(std::make_unique<Impl>()) {
  impl_->answers = answers;
  impl_->color_scheme = color_scheme;
  // The new context is this thread's default while the object is registered, so its callbacks are
  // bound to it and run on the loop thread started below.
  impl_->context = g_main_context_new();
  g_main_context_push_thread_default(impl_->context);
  impl_->take_the_bus(bus_address);
  g_main_context_pop_thread_default(impl_->context);
  impl_->loop.start(impl_->context);
}

SettingsPortal::~SettingsPortal() {
  // The loop stops first so that no `on_call` runs while `unanswered` is walked; answering each
  // parked call with an error also releases that invocation.
  impl_->loop.stop();
  for (GDBusMethodInvocation* call : impl_->unanswered) {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "the portal went away");
  }
  leave_bus(impl_->presence.connection, impl_->presence.registration);
  g_main_context_unref(impl_->context);
}

const std::string& SettingsPortal::failure() const { return impl_->failure; }

int SettingsPortal::reads() const { return impl_->reads.load(); }

Status SettingsPortal::set_color_scheme(std::uint32_t color_scheme) {
  // A portal that never got onto the bus reports the constructor's failure instead of emitting.
  if (!impl_->failure.empty()) return fail(impl_->failure);
  // The value is stored before the signal goes out, so a client that reads on the signal sees the
  // new one.
  impl_->color_scheme = color_scheme;
  std::string failure;
  // The lambda's references to locals stay valid because `on_portal_thread` waits for it to
  // finish.
  impl_->on_portal_thread([&] {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(impl_->presence.connection, nullptr, kPath, kInterface, "SettingChanged",
                                       g_variant_new("(ssv)", kNamespace, kKey, g_variant_new_uint32(color_scheme)),
                                       &error)) {
      failure = take_error(error);
    }
  });
  if (!failure.empty()) return fail("send SettingChanged", failure);
  return {};
}

}  // namespace kestro::testing

/*
 * Runs a StatusNotifierWatcher on a private dbus-daemon, served from its own GLib main context on
 * a loop thread, and lets the test thread inspect whichever item registers with it. `on_call` and
 * `on_get` run on the loop thread, record the item's bus name, path and a count of registrations
 * under `mutex`, and wake waiters through `registered`. The test thread calls the item
 * synchronously on the same connection to read its properties and dbusmenu layout and to send menu
 * events. The watcher can be dropped and taken again while the host runs, by work that
 * `on_host_thread` hands to the loop thread.
 */
#include "support/tray_host.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <signal.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "support/bus_object.hpp"
#include "support/glib_context.hpp"
#include "support/reporting_child.hpp"

namespace kestro::testing {
namespace {

constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Reads one dbusmenu layout node `(ia{sv}av)`: keys the node lacks leave the entry's defaults, and
// its children are not read.
HostMenuEntry entry_of(GVariant* node) {
  HostMenuEntry entry;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &entry.id, &properties, &children);
  GVariantDict dict;
  g_variant_dict_init(&dict, properties);
  const gchar* text = nullptr;
  if (g_variant_dict_lookup(&dict, "label", "&s", &text)) entry.label = text;
  if (g_variant_dict_lookup(&dict, "type", "&s", &text)) entry.separator = std::string(text) == "separator";
  gboolean flag = TRUE;
  if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) entry.enabled = flag;
  if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) entry.visible = flag;
  // A shortcut is a list of key combinations, each a list of key names, so `aas` becomes a vector
  // of vectors.
  if (GVariant* shortcut = g_variant_dict_lookup_value(&dict, "shortcut", G_VARIANT_TYPE("aas"))) {
    GVariantIter outer;
    g_variant_iter_init(&outer, shortcut);
    GVariant* keys = nullptr;
    while ((keys = g_variant_iter_next_value(&outer))) {
      std::vector<std::string> names;
      GVariantIter inner;
      g_variant_iter_init(&inner, keys);
      const gchar* name = nullptr;
      while (g_variant_iter_next(&inner, "&s", &name)) names.emplace_back(name);
      entry.shortcut.push_back(std::move(names));
      g_variant_unref(keys);
    }
    g_variant_unref(shortcut);
  }
  g_variant_dict_clear(&dict);
  // The `@` formats above gave new references, released here.
  g_variant_unref(properties);
  g_variant_unref(children);
  return entry;
}

}  // namespace

// A private session bus: dbus-daemon of this test alone, which prints its address once it listens. It
// starts no service on demand, so what answers on it is what the test put there, whatever is installed.
struct PrivateBus {
  // `--nofork` keeps the daemon in the started process, whose pid `kill` signals.
  ReportingChild daemon = start_reporting_child({"dbus-daemon", "--config-file=" KESTRO_SOURCE_DIR "/tests/support/session-bus.conf",
                                                 "--nofork", "--nopidfile", "--print-address=3"});
  const std::string& address() const { return daemon.report; }
  void kill() {
    // SIGKILL ends the daemon with no shutdown, so every client loses the bus at once.
    if (daemon.pid > 0) ::kill(daemon.pid, SIGKILL);
    stop_reporting_child(daemon);
  }
  ~PrivateBus() { stop_reporting_child(daemon); }
};

struct TrayHost::Impl {
  PrivateBus bus;
  std::string address;
  GDBusConnection* connection = nullptr;
  GMainContext* context = nullptr;
  ContextLoopThread loop;
  guint registration = 0;
  guint name_owner = 0;

  // Guards `item_bus_name`, `item_path` and `registrations`, which the loop thread writes and the
  // test thread reads.
  std::mutex mutex;
  std::condition_variable registered;
  std::string item_bus_name;
  std::string item_path;
  std::size_t registrations = 0;

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      {
        std::lock_guard lock(impl->mutex);
        // A service starting with '/' is an object path on the caller's own connection, so the
        // sender's name is used; otherwise it is a bus name with the default path. An empty
        // service also takes the second branch, counting a registration whose empty name
        // `wait_for_item` does not accept.
        if (service[0] == '/') {
          impl->item_bus_name = sender;
          impl->item_path = service;
        } else {
          impl->item_bus_name = service;
          impl->item_path = "/StatusNotifierItem";
        }
        // Every call counts, including repeated registrations of the same item.
        ++impl->registrations;
      }
      impl->registered.notify_all();
    }
    // Every method, RegisterStatusNotifierHost included, gets an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string property = name;
    // The watcher always claims that a host is registered.
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    // Any other property name is answered with the item list: bus name and path joined, so ":1.7"
    // and "/StatusNotifierItem" give ":1.7/StatusNotifierItem", or an empty list when no item is
    // recorded.
    std::lock_guard lock(impl->mutex);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (!impl->item_bus_name.empty()) {
      g_variant_builder_add(&items, "s", (impl->item_bus_name + impl->item_path).c_str());
    }
    return g_variant_builder_end(&items);
  }

  // Registers the watcher object and takes its name; on the host's thread (or before it runs), so that
  // the calls are served there.
  Status own_watcher() {
    static const GDBusInterfaceVTable vtable{&Impl::on_call, &Impl::on_get, nullptr, {}};
    auto registered = register_bus_object(connection, kWatcherXml, "/StatusNotifierWatcher", vtable, this);
    if (!registered) return fail(registered.error());
    registration = *registered;
    return take_bus_name(connection, "org.kde.StatusNotifierWatcher");
  }

  Status disown_watcher() {
    // Unregistering first stops the object answering before its name is released.
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    registration = 0;
    {
      std::lock_guard lock(mutex);
      // The item is forgotten, so `wait_for_item` and `call` see none until one registers again;
      // the registration count is kept.
      item_bus_name.clear();
      item_path.clear();
    }
    GError* error = nullptr;
    // ReleaseName waits up to 5 seconds; its reply code is not examined.
    GVariant* released = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (!released) return fail("give up the watcher's name", take_error(error));
    g_variant_unref(released);
    return {};
  }

  // Runs `work` on the host's thread and waits for its answer.
  Status on_host_thread(std::function<Status()> work) {
    // A host whose bus never came up, or whose loop has stopped, refuses the work instead of
    // waiting on a context nobody runs.
    if (!connection || !loop.running()) return fail("the tray host has no bus");
    Status answer;
    run_in_context(context, [&] { answer = work(); });
    return answer;
  }

  Result<GVariant*> call(const std::string& path, const char* interface, const char* method, GVariant* arguments,
                         const char* reply_type) {
    // The name is copied under the lock and the call made without it, so the loop thread can
    // record registrations during a call of up to 10 seconds.
    std::string name;
    {
      std::lock_guard lock(mutex);
      name = item_bus_name;
    }
    if (name.empty()) {
      // With no call made, the floating arguments are sunk and released here; a made call consumes
      // them.
      if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
      return fail("no item has registered");
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, name.c_str(), path.c_str(), interface, method,
                                                  arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  10000, nullptr, &error);
    // The reply is checked against `reply_type`; a mismatch comes back as an error.
    if (!reply) return fail(std::string(method), take_error(error));
    return reply;
  }
};

TrayHost::TrayHost(bool run_watcher) : impl_(std::make_unique<Impl>()) {
  // Without a daemon address the host has no context or connection, and `on_host_thread` then
  // fails.
  if (impl_->bus.address().empty()) return;
  impl_->address = impl_->bus.address();

  impl_->context = g_main_context_new();
  // Connecting and registering while the new context is the thread default bind their callbacks to
  // it; a failure to take the watcher is ignored, and the loop starts even without a connection.
  g_main_context_push_thread_default(impl_->context);
  if (auto connected = connect_to_bus(impl_->address)) {
    impl_->connection = *connected;
    if (run_watcher) (void)impl_->own_watcher();
  }
  g_main_context_pop_thread_default(impl_->context);
  impl_->loop.start(impl_->context);
}

TrayHost::~TrayHost() {
  // The loop stops before the bus is left, so no callback runs during teardown.
  impl_->loop.stop();
  leave_bus(impl_->connection, impl_->registration);
  if (impl_->context) g_main_context_unref(impl_->context);
}

const std::string& TrayHost::bus_address() const { return impl_->address; }

bool TrayHost::wait_for_registrations(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock lock(impl_->mutex);
  // `registrations` is a running total, so earlier registrations count toward `count`; the answer
  // is the predicate's value when the wait ends.
  return impl_->registered.wait_for(lock, limit, [&] { return impl_->registrations >= count; });
}

std::size_t TrayHost::registrations() {
  std::lock_guard lock(impl_->mutex);
  return impl_->registrations;
}

bool TrayHost::wait_for_item(std::chrono::seconds limit) {
  std::unique_lock lock(impl_->mutex);
  // True once an item with a name is recorded since the watcher was last stopped.
  return impl_->registered.wait_for(lock, limit, [this] { return !impl_->item_bus_name.empty(); });
}

Status TrayHost::start_watcher() {
  return impl_->on_host_thread([impl = impl_.get()] { return impl->own_watcher(); });
}

Status TrayHost::stop_watcher() {
  return impl_->on_host_thread([impl = impl_.get()] { return impl->disown_watcher(); });
}

void TrayHost::kill_bus() { impl_->bus.kill(); }

Result<std::string> TrayHost::item_property(const std::string& name) {
  std::string path;
  {
    std::lock_guard lock(impl_->mutex);
    path = impl_->item_path;
  }
  auto reply = impl_->call(path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
  if (!reply) return fail(reply.error());
  GVariant* value = nullptr;
  g_variant_get(*reply, "(v)", &value);
  std::string text;
  // Strings and object paths come back as their text; anything else in GVariant's printed form
  // without type annotations, such as "true" for a boolean or "5" for an int32.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  } else {
    gchar* printed = g_variant_print(value, FALSE);
    text = printed;
    g_free(printed);
  }
  g_variant_unref(value);
  g_variant_unref(*reply);
  return text;
}

Result<std::vector<HostMenuEntry>> TrayHost::menu() {
  auto path = item_property("Menu");
  if (!path) return fail(path.error());
  const gchar* const no_names[] = {nullptr};
  // Parent id 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for
  // every property.
  auto reply = impl_->call(*path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, no_names),
                           "(u(ia{sv}av))");
  if (!reply) return fail(reply.error());
  // Child 1 of the reply is the root node after the revision number; child 2 of the root is its
  // array of child variants.
  GVariant* root = g_variant_get_child_value(*reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<HostMenuEntry> entries;
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  while ((child = g_variant_iter_next_value(&iter))) {
    GVariant* node = g_variant_get_variant(child);
    entries.push_back(entry_of(node));
    g_variant_unref(node);
    g_variant_unref(child);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(*reply);
  return entries;
}

Result<HostMenuEntry> TrayHost::entry_starting(const std::string& label_prefix) {
  auto entries = menu();
  if (!entries) return fail(entries.error());
  for (const auto& entry : *entries) {
    // Separators are skipped; an empty prefix matches the first other entry.
    if (!entry.separator && entry.label.starts_with(label_prefix)) return entry;
  }
  return fail("no menu entry starting with " + label_prefix);
}

Status TrayHost::click(int id) {
  auto path = item_property("Menu");
  if (!path) return fail(path.error());
  auto reply = impl_->call(*path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
  if (!reply) return fail(reply.error());
  g_variant_unref(*reply);
  return {};
}

Status TrayHost::open_menu(MenuOpening how) {
  auto path = item_property("Menu");
  if (!path) return fail(path.error());
  // `AboutToShow` is sent for root item 0; otherwise an "opened" event goes to item 0.
  auto reply = how == MenuOpening::AboutToShow
                   ? impl_->call(*path, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0), "(b)")
                   : impl_->call(*path, "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", 0, "opened", g_variant_new_int32(0), 0u), "()");
  if (!reply) return fail(reply.error());
  g_variant_unref(*reply);
  return {};
}

// Loads an image with gdk-pixbuf and repacks it as tightly packed RGBA rows of width × 4 bytes.
Result<platform::RgbaImage> read_png(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) return fail("read " + path, take_error(error));
  platform::RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    for (std::uint32_t column = 0; column < image.width; ++column) {
      // Rows are stepped by the row stride, which may include padding, and pixels by the channel
      // count.
      const guchar* p = pixels + row * stride + column * channels;
      // Without alpha each pixel gets 255, so a 2 × 1 RGB image of 6 bytes becomes 8.
      image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guchar(255)});
    }
  }
  g_object_unref(pixbuf);
  return image;
}

}  // namespace kestro::testing

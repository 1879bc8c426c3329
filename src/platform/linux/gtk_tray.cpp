/*
 * Shows an application icon in the desktop's status area through the Ayatana app-indicator
 * library, with a menu built from the given entries and with icon images kept as PNG files in a
 * private folder under the user's runtime directory. create_indicator_tray, which must run on the
 * main thread, takes the session bus, builds an IndicatorTray, and hands out one IndicatorMenuItem
 * for each entry that is not a separator. Each item and each public setter sends its change
 * through the tray's change method, which runs it on the main thread at once or posts it there.
 * Events from the host arrive as GLib signals whose user data is the tray itself: an item's
 * activation, the menu about to open, a connection change and the bus closing. The destructor
 * therefore disconnects all of these before the object goes. Template images are tinted for the
 * desktop's light or dark preference and tinted again when that preference changes.
 */
#include "platform/linux/gtk_tray.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "platform/tray_image.hpp"

namespace kestro::platform::gtk {
namespace {

// The message is copied into a std::string at once, because a later strerror call may overwrite
// the buffer it returns.
std::string errno_text(int error) { return std::strerror(error); }

// ---- The icon files -----------------------------------------------------------------------------------

// One level of the icon folder: created 0700, and when it exists already it must be our own directory
// (not a link), whose mode is then narrowed to 0700.
Status private_directory(const std::filesystem::path& path) {
  // EEXIST is accepted because the folder may already be there; the lstat below then checks what
  // actually sits at that path.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail("create " + path.string(), errno_text(errno));
  struct stat info {};
  // lstat is used rather than stat, so a symbolic link is seen as a link and fails the directory
  // test instead of being followed.
  if (::lstat(path.c_str(), &info) != 0) return fail("inspect " + path.string(), errno_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail(path.string() + " is not a directory");
  if (info.st_uid != ::getuid()) return fail(path.string() + " belongs to another user");
  // Only the permission bits are compared. For example, an existing folder with mode 0755 is
  // narrowed to 0700, while one already at 0700 needs no chmod call.
  if ((info.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    return fail("restrict " + path.string(), errno_text(errno));
  }
  return {};
}

// The parent is checked before the child, so the tray folder is only ever made or used inside a
// kestro folder that has passed the same checks.
Result<std::filesystem::path> icon_directory() {
  const std::filesystem::path runtime = g_get_user_runtime_dir();
  const std::filesystem::path kestro = runtime / "kestro";
  KESTRO_TRY(private_directory(kestro));
  KESTRO_TRY(private_directory(kestro / "tray"));
  return kestro / "tray";
}

Result<std::string> encode_png(const RgbaImage& image) {
  // The pixel buffer must hold exactly width × height × 4 bytes. A 16×16 icon, for example, needs
  // 1024 bytes. The pixbuf below reads that many bytes straight from the vector.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return fail("the icon image has no pixels or the wrong size");
  }
  // The pixbuf borrows image.rgba without copying it and has no destroy function. It is therefore
  // unreffed right after saving, while the image is still alive. The rows are tightly packed: the
  // stride is width × 4.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  // The GError's message is copied before the error is cleared, so the returned text stays valid.
  if (!saved) {
    std::string text = error ? error->message : "unknown failure";
    g_clear_error(&error);
    return fail("encode the icon", text);
  }
  // PNG data is binary and may contain zero bytes, so it is copied by its size rather than as a C
  // string.
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

// Writes the file under a temporary name and renames it into place, so that a host never reads half of it.
Status write_icon_file(const std::filesystem::path& path, const std::string& bytes) {
  // The process id in the temporary name keeps two processes that write the same icon from sharing
  // one temporary file.
  const std::filesystem::path temporary = path.string() + ".tmp." + std::to_string(::getpid());
  // O_NOFOLLOW refuses a link planted at the temporary name, and O_TRUNC discards anything left
  // there before.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("write " + temporary.string(), errno_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is retried. A write that returns zero is treated as EIO, so the loop
    // cannot spin without making progress.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved here because the close and unlink that follow may change it.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail("write " + temporary.string(), errno_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // rename within one directory swaps the file in a single step, so a reader of the final path
  // sees either the complete new file or nothing at all.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail("write " + path.string(), errno_text(error));
  }
  return {};
}

// The PNG file of an image: "<sha-256 of the PNG>.png", written when it is not there yet.
Result<std::string> icon_file(const RgbaImage& image) {
  auto directory = icon_directory();
  if (!directory) return fail(directory.error());
  auto png = encode_png(image);
  if (!png) return fail(png.error());
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(png->data()),
                                              png->size());
  // The name is the SHA-256 hex digest of the PNG bytes. Identical images therefore share one
  // file, and a different image always gets a different path.
  const std::filesystem::path path = *directory / (std::string(digest) + ".png");
  g_free(digest);
  struct stat info {};
  // When lstat fails, for example because the file is absent, info stays zeroed: S_ISLNK is false
  // and the file is simply written. A symbolic link at that name is removed first, and an existing
  // regular file is reused without being written again.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    if (S_ISLNK(info.st_mode)) ::unlink(path.c_str());
    KESTRO_TRY(write_icon_file(path, *png));
  }
  return path.string();
}

// ---- The tray ---------------------------------------------------------------------------------------

struct IndicatorParts {
  // These objects are touched only on the main thread, through change's callbacks. items maps each
  // menu id to its widget for set_text and set_enabled.
  GDBusConnection* bus = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::map<std::string, GtkWidget*> items;
};

class IndicatorTray;

// Each item holds the tray through a shared_ptr, so the tray lives at least as long as any item
// handle does.
class IndicatorMenuItem final : public TrayMenuItem {
 public:
  IndicatorMenuItem(std::shared_ptr<IndicatorTray> tray, std::string id) : tray_(std::move(tray)), id_(std::move(id)) {}
  const std::string& id() const override { return id_; }
  Status set_text(std::string text) override;
  Status set_enabled(bool enabled) override;

 private:
  std::shared_ptr<IndicatorTray> tray_;
  std::string id_;
};

// change captures shared_from_this, so a posted callback keeps the tray alive until it runs. This
// requires the tray to be owned by a shared_ptr, which is why create_indicator_tray uses
// make_shared.
class IndicatorTray final : public Tray, public std::enable_shared_from_this<IndicatorTray> {
 public:
  // Takes over the reference to `bus`.
  IndicatorTray(GtkShell& shell, TrayOptions options, GDBusConnection* bus)
      : shell_(shell), options_(std::move(options)) {
    parts_.bus = bus;
  }
  ~IndicatorTray() override;

  Status build();

  Status set_icon(const RgbaImage& image, bool is_template) override;
  Status set_tooltip(std::string tooltip) override;
  Status set_title(std::optional<std::string> title) override;
  Status set_visible(bool visible) override;
  bool connected() const override { return connected_.load(); }

  // Runs `change` on the main thread: now when already there, else queued (answering once queued).
  Status change(std::function<Status(IndicatorParts&)> change);

 private:
  static void on_item_activated(GtkMenuItem* item, gpointer self);
  static void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer self);
  static gboolean on_menu_about_to_show(GObject* root, gpointer self);
  static gboolean on_menu_event(GObject* root, const gchar* name, GVariant* value, guint timestamp, gpointer self);
  static void on_bus_closed(GDBusConnection* bus, gboolean peer_vanished, GError* error, gpointer self);
  static void on_library_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer bus);
  void quiet_libraries_once_the_bus_is_gone();
  void watch_menu_opening();
  void host_opened_menu();
  void report_connected(bool now);
  Status show_image(IndicatorParts& parts, const RgbaImage& image, bool is_template);
  // The desktop's theme or colour scheme changed: a template image takes the ink of the new one.
  void tint_again();

  GtkShell& shell_;
  TrayOptions options_;
  IndicatorParts parts_;
  std::atomic<bool> connected_{false};
  // The root of the menu as the host reads it (a DbusmenuMenuitem): the host's opening of the menu
  // arrives there.
  GObject* menu_root_ = nullptr;
  // Each entry pairs a log domain with the handler id returned by g_log_set_handler; the
  // destructor removes them.
  std::vector<std::pair<const char*, guint>> log_handlers_;
  RgbaImage shown_image_;  // the last image given, before its tint
  bool shown_is_template_ = false;
};

IndicatorTray::~IndicatorTray() {
  // A copy is taken so the release lambda holds only values and can run on the main thread after
  // this object is gone.
  IndicatorParts parts = parts_;
  // The signal handlers point at this object: they go before it does.
  if (parts.indicator) g_signal_handlers_disconnect_by_data(parts.indicator, this);
  if (parts.bus) g_signal_handlers_disconnect_by_data(parts.bus, this);
  for (const auto& [domain, handler] : log_handlers_) g_log_remove_handler(domain, handler);
  if (menu_root_) {
    g_signal_handlers_disconnect_by_data(menu_root_, this);
    g_object_unref(menu_root_);
  }
  for (const auto& [id, item] : parts.items) g_signal_handlers_disconnect_by_data(item, this);
  // The GTK and bus references are dropped on the main thread: at once when already there,
  // otherwise posted to it.
  auto release = [parts] {
    if (parts.indicator) g_object_unref(parts.indicator);
    if (parts.menu) g_object_unref(parts.menu);
    if (parts.bus) g_object_unref(parts.bus);
  };
  if (shell_.is_main_thread()) {
    release();
  } else {
    (void)shell_.post(release);
  }
}

// Off the main thread, the Status returned only says whether posting succeeded; the change's own
// Status is discarded.
Status IndicatorTray::change(std::function<Status(IndicatorParts&)> change) {
  auto self = shared_from_this();
  auto apply = [self, change = std::move(change)]() -> Status { return change(self->parts_); };
  if (shell_.is_main_thread()) return apply();
  return shell_.post([apply] { (void)apply(); });
}

Status IndicatorTray::show_image(IndicatorParts& parts, const RgbaImage& image, bool is_template) {
  shown_image_ = image;
  shown_is_template_ = is_template;
  // The untinted original is kept in shown_image_, so tint_again can tint it afresh instead of
  // tinting an already tinted image.
  const RgbaImage shown = is_template ? rules::tint_template_image(image, shell_.prefers_dark_theme()) : image;
  auto path = icon_file(shown);
  if (!path) return fail(path.error());
  // The tooltip from the options is passed as the icon's description.
  app_indicator_set_icon_full(parts.indicator, path->c_str(), options_.tooltip.c_str());
  return {};
}

Status IndicatorTray::build() {
  GtkWidget* menu = gtk_menu_new();
  // ref_sink takes over the floating reference. parts_.menu then owns the menu, and the destructor
  // releases it.
  g_object_ref_sink(menu);
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  for (const MenuEntry& entry : options_.menu) {
    if (entry.separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.item.text.c_str());
    gtk_widget_set_sensitive(item, entry.item.enabled);
    if (entry.item.accelerator) {
      if (auto keys = menu_item_keys(*entry.item.accelerator)) {
        gtk_widget_add_accelerator(item, "activate", accelerators, keys->key, keys->modifiers, GTK_ACCEL_VISIBLE);
      }
    }
    // The id travels with the widget and is freed together with it; on_item_activated reads it
    // back.
    g_object_set_data_full(G_OBJECT(item), "kestro-item-id", g_strdup(entry.item.id.c_str()), g_free);
    // The tray pointer is the signal data, and that is how the destructor finds and disconnects
    // these handlers.
    g_signal_connect(item, "activate", G_CALLBACK(&IndicatorTray::on_item_activated), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    parts_.items[entry.item.id] = item;
  }
  g_object_unref(accelerators);
  gtk_widget_show_all(menu);
  parts_.menu = menu;

  // The icon name starts empty; show_image sets the real icon file below.
  parts_.indicator = app_indicator_new(options_.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  g_signal_connect(parts_.indicator, "connection-changed", G_CALLBACK(&IndicatorTray::on_connection_changed), this);
  app_indicator_set_title(parts_.indicator, options_.tooltip.c_str());
  app_indicator_set_menu(parts_.indicator, GTK_MENU(menu));
  watch_menu_opening();
  g_signal_connect(parts_.bus, "closed", G_CALLBACK(&IndicatorTray::on_bus_closed), this);
  quiet_libraries_once_the_bus_is_gone();
  KESTRO_TRY(show_image(parts_, options_.icon, options_.icon_is_template));
  // A weak pointer is captured, so the shell's callback does not keep the tray alive. Once the
  // tray is gone, the callback does nothing.
  shell_.on_desktop_theme_change([weak = weak_from_this()] {
    if (auto tray = weak.lock()) tray->tint_again();
  });
  app_indicator_set_status(parts_.indicator, APP_INDICATOR_STATUS_ACTIVE);
  gboolean connected = FALSE;
  g_object_get(parts_.indicator, "connected", &connected, nullptr);
  // The starting state is stored directly rather than through report_connected, so
  // on_connection_changed is not called for it.
  connected_ = connected;
  return {};
}

void IndicatorTray::tint_again() {
  // Only template images depend on the theme. A failure is printed, and the icon shown before
  // stays in place.
  if (!shown_is_template_) return;
  if (auto shown = show_image(parts_, RgbaImage(shown_image_), true); !shown) {
    std::fprintf(stderr, "tray: failed to follow the desktop's theme: %s\n", shown.error().c_str());
  }
}

void IndicatorTray::on_item_activated(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<IndicatorTray*>(self);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kestro-item-id"));
  if (id && tray->options_.on_menu_event) tray->options_.on_menu_event(id);
}

void IndicatorTray::on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
  static_cast<IndicatorTray*>(self)->report_connected(connected);
}

void IndicatorTray::report_connected(bool now) {
  // exchange returns the previous state, so the callback runs only on a real change. For example,
  // a second "false" after the bus has closed is silent.
  if (connected_.exchange(now) == now) return;
  if (options_.on_connection_changed) options_.on_connection_changed(now);
}

// A host renders the menu from its exported copy, so the menu never sees a click of its own: the host's
// announcement that it is about to show the menu stands for the left click that opens it, and the icon
// handler refreshes the texts before the host reads them.
void IndicatorTray::watch_menu_opening() {
  GObject* server = nullptr;
  // The server is used only to reach its root node. The reference that g_object_get gives for the
  // root is kept in menu_root_ and dropped in the destructor.
  g_object_get(parts_.indicator, "dbus-menu-server", &server, nullptr);
  if (!server) return;
  g_object_get(server, "root-node", &menu_root_, nullptr);
  g_object_unref(server);
  if (!menu_root_) return;
  g_signal_connect(menu_root_, "about-to-show", G_CALLBACK(&IndicatorTray::on_menu_about_to_show), this);
  g_signal_connect(menu_root_, "event", G_CALLBACK(&IndicatorTray::on_menu_event), this);
}

gboolean IndicatorTray::on_menu_about_to_show(GObject*, gpointer self) {
  static_cast<IndicatorTray*>(self)->host_opened_menu();
  return FALSE;
}

gboolean IndicatorTray::on_menu_event(GObject*, const gchar* name, GVariant*, guint, gpointer self) {
  // Among the host's menu events, only "opened" counts as the menu opening.
  if (name && std::strcmp(name, "opened") == 0) static_cast<IndicatorTray*>(self)->host_opened_menu();
  return FALSE;
}

void IndicatorTray::host_opened_menu() {
  // The opening is reported as a release of the left button.
  if (options_.on_icon_event) options_.on_icon_event(TrayIconEvent{MouseButton::Left, ButtonState::Up});
}

// The process's session bus connection ended (the bus daemon went away): the icon has nowhere to show
// until the next start, and everything else goes on.
void IndicatorTray::on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
  std::fprintf(stderr, "tray: the session bus went away; going on without the menu-bar icon\n");
  static_cast<IndicatorTray*>(self)->report_connected(false);
}

// Once the bus is gone, the indicator libraries warn about every use of the closed connection; the
// tray's own line has said it all.
void IndicatorTray::quiet_libraries_once_the_bus_is_gone() {
  const auto levels = GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_CRITICAL);
  for (const char* domain : {"libayatana-appindicator", "LIBDBUSMENU-GLIB"}) {
    // The bus is passed as the handler data, so each log call can check whether the connection has
    // closed.
    log_handlers_.emplace_back(domain, g_log_set_handler(domain, levels, &IndicatorTray::on_library_log, parts_.bus));
  }
}

void IndicatorTray::on_library_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer bus) {
  // While the connection is open, messages go to GLib's default handler; after it closes, they are
  // dropped.
  if (g_dbus_connection_is_closed(static_cast<GDBusConnection*>(bus))) return;
  g_log_default_handler(domain, level, message, nullptr);
}

Status IndicatorTray::set_icon(const RgbaImage& image, bool is_template) {
  return change([this, image, is_template](IndicatorParts& parts) { return show_image(parts, image, is_template); });
}

Status IndicatorTray::set_tooltip(std::string tooltip) {
  return change([tooltip = std::move(tooltip)](IndicatorParts& parts) -> Status {
    app_indicator_set_title(parts.indicator, tooltip.c_str());
    return {};
  });
}

Status IndicatorTray::set_title(std::optional<std::string> title) {
  return change([title = std::move(title)](IndicatorParts& parts) -> Status {
    app_indicator_set_label(parts.indicator, title ? title->c_str() : "", "");
    return {};
  });
}

Status IndicatorTray::set_visible(bool visible) {
  return change([visible](IndicatorParts& parts) -> Status {
    app_indicator_set_status(parts.indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  });
}

Status IndicatorMenuItem::set_text(std::string text) {
  return tray_->change([id = id_, text = std::move(text)](IndicatorParts& parts) -> Status {
    auto found = parts.items.find(id);
    if (found == parts.items.end()) return fail("no menu item " + id);
    gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), text.c_str());
    return {};
  });
}

Status IndicatorMenuItem::set_enabled(bool enabled) {
  return tray_->change([id = id_, enabled](IndicatorParts& parts) -> Status {
    auto found = parts.items.find(id);
    if (found == parts.items.end()) return fail("no menu item " + id);
    gtk_widget_set_sensitive(found->second, enabled);
    return {};
  });
}

// The session bus. The tray keeps its reference for as long as it lives: the indicator shares the
// process's one connection, which would be torn down under it if the last reference went. That shared
// connection would end the whole process when the bus goes away; the tray reports the loss instead.
Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "unknown failure";
    g_clear_error(&error);
    return fail("connect to the session bus", text);
  }
  // The shared session connection exits the process on close unless told otherwise; here the
  // closing is reported through on_bus_closed instead.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace

Result<TrayHandles> create_indicator_tray(GtkShell& shell, TrayOptions options) {
  // build creates GTK objects directly, so it must run on the main thread.
  if (!shell.is_main_thread()) return fail("create tray: not on the main thread");
  auto bus = session_bus();
  if (!bus) return fail(bus.error());

  // The ids are collected before options is moved into the tray.
  std::vector<std::string> ids;
  for (const MenuEntry& entry : options.menu) {
    if (!entry.separator) ids.push_back(entry.item.id);
  }
  auto tray = std::make_shared<IndicatorTray>(shell, std::move(options), *bus);
  KESTRO_TRY(tray->build());
  TrayHandles handles;
  handles.tray = tray;
  // One handle is made per non-separator entry, in menu order. Entries with the same id share the
  // widget stored last under that id in parts_.items.
  for (const std::string& id : ids) handles.items.push_back(std::make_shared<IndicatorMenuItem>(tray, id));
  return handles;
}

}  // namespace kestro::platform::gtk

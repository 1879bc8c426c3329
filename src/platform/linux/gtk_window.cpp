// The shell's windows: a GtkWindow holding one WebKitWebView, the bridge between its pages and the
// shell, and the window operations.

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/gtk_x11.hpp"
#include "platform/shell_rules.hpp"

namespace kestro::platform::gtk {
namespace {

constexpr const char* kCommandHandler = "kestro";
constexpr const char* kShellHandler = "kestroShell";
// WebKit passes numbers, strings and dictionaries to a page's function, no booleans: `focused` is 1 or 0.
constexpr const char* kFocusScript = "window.__KESTRO_IPC__ && window.__KESTRO_IPC__.focusChanged(focused === 1);";

std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string envelope(const Result<std::string>& answer) {
  if (answer) return R"({"ok":true,"result":)" + *answer + "}";
  return R"({"ok":false,"error":)" + json_text(answer.error()) + "}";
}

// One page call's reply object; the reply goes out on the main thread, once.
class ScriptReplyChannel final : public Responder::Channel, public std::enable_shared_from_this<ScriptReplyChannel> {
 public:
  ScriptReplyChannel(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ScriptReplyChannel() override {
    if (!reply_) return;
    // An unanswered call: let the reply go on the main thread (its page promise stays pending).
    auto* reply = reply_;
    auto* context = context_;
    auto release = [reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (shell_.is_main_thread()) {
      release();
    } else {
      (void)shell_.post(release);
    }
  }

  void send(Result<std::string> answer) override {
    if (shell_.is_main_thread()) return send_now(envelope(answer));
    auto self = shared_from_this();
    (void)shell_.post([self, text = envelope(answer)] { self->send_now(text); });
  }

 private:
  void send_now(const std::string& text) {
    if (!reply_) return;
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

  GtkShell& shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

struct MessageSite {
  GtkShell* shell;
  GtkWindowHandle* window;
  bool command;  // the command handler, else the shell-operation handler
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer site_pointer) {
  auto* site = static_cast<MessageSite*>(site_pointer);
  Responder responder(std::make_shared<ScriptReplyChannel>(*site->shell, reply, jsc_value_get_context(value)));
  // The handlers exist in every document of the view; only the application's own may use them.
  if (!rules::is_app_origin(site->window->current_uri())) {
    responder.reject("refused: the document is not of the application's origin");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    responder.reject("invalid message: not a JSON text");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  if (site->command) {
    site->shell->handle_command_message(*site->window, text, responder);
  } else {
    site->shell->handle_shell_message(*site->window, text, responder);
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer shell_pointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
  const std::string uri = raw_uri ? raw_uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && rules::is_app_origin(uri)) return FALSE;
  // Away from the application's origin, or into a new window: the view never goes there. A link the
  // user clicked goes to the system's handler instead.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(navigation) &&
      webkit_navigation_action_get_navigation_type(navigation) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    static_cast<GtkShell*>(shell_pointer)->open_followed_link(uri);
  }
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer window_pointer) {
  auto* window = static_cast<GtkWindowHandle*>(window_pointer);
  window->request_close();
  // request_close destroyed the window when nobody kept it.
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer window_pointer) { static_cast<GtkWindowHandle*>(window_pointer)->request_close(); }

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer window_pointer) {
  auto* window = static_cast<GtkWindowHandle*>(window_pointer);
  if (!rules::is_app_origin(window->current_uri())) return FALSE;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "focused", g_variant_new_int32(event->in != 0 ? 1 : 0));
  window->call_in_view(kFocusScript, g_variant_dict_end(&arguments));
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer window_pointer) {
  auto& parts = static_cast<GtkWindowHandle*>(window_pointer)->parts();
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  MouseButton button = event->button == 1   ? MouseButton::Left
                       : event->button == 3 ? MouseButton::Right
                       : event->button == 2 ? MouseButton::Middle
                                            : MouseButton::Other;
  parts.last_press = ButtonPress{button, {static_cast<std::int32_t>(event->x_root), static_cast<std::int32_t>(event->y_root)},
                                 event->time};
  parts.last_press_button = event->button;
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window_pointer) {
  auto* window = static_cast<GtkWindowHandle*>(window_pointer);
  if (event == WEBKIT_LOAD_FINISHED) window->shell().on_page_loaded();
  const auto& handler = window->options().on_page_load;
  if (!handler) return;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  try {
    handler(*window, event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Started : PageLoadEvent::Finished, uri ? uri : "");
  } catch (...) {
    std::fprintf(stderr, "page-load handler of %s panicked\n", window->label().c_str());
  }
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
    case WEBKIT_WEB_PROCESS_CRASHED:
    default:
      return "ended (crashed or killed)";
  }
}

// The views share one web process: when it ends (a crash, the out-of-memory killer), every view is left
// blank, and the shell decides for all of them when to load the pages again (gtk_shell.cpp).
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer window_pointer) {
  auto* window = static_cast<GtkWindowHandle*>(window_pointer);
  window->parts().page_gone = true;
  window->shell().on_web_process_ended(*window, termination_text(reason));
}

// The line a window shows in place of its page once the shell has stopped loading it: what happened, and
// a Reload that tries again. The button takes the focus, so Return chooses it.
GtkWidget* lost_page_line(GtkWindowHandle* window) {
  GtkWidget* bar = gtk_info_bar_new();
  GtkInfoBar* info = GTK_INFO_BAR(bar);
  gtk_info_bar_set_message_type(info, GTK_MESSAGE_ERROR);
  GtkWidget* text = gtk_label_new("");
  window->parts().lost_page_text = text;
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(info)), text);
  window->parts().reload_button = gtk_info_bar_add_button(info, "Reload", GTK_RESPONSE_ACCEPT);
  g_signal_connect(bar, "response", G_CALLBACK(+[](GtkInfoBar*, gint, gpointer window_pointer) {
                     static_cast<GtkWindowHandle*>(window_pointer)->shell().reload_lost_pages_for_user();
                   }),
                   window);
  gtk_widget_set_halign(bar, GTK_ALIGN_FILL);
  gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(bar, 32);
  gtk_widget_set_margin_end(bar, 32);
  gtk_widget_show_all(bar);
  gtk_widget_hide(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  return bar;
}

// A script run at the start of every document of the application's origin (the caller's reference).
WebKitUserScript* document_start_script(const std::string& source) {
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
}

// Puts `source` in place of the script `held` stands for (none at first), for every later document.
void replace_document_start_script(WebKitUserContentManager* content, WebKitUserScript*& held,
                                   const std::string& source) {
  if (held) {
    webkit_user_content_manager_remove_script(content, held);
    webkit_user_script_unref(held);
  }
  held = document_start_script(source);
  webkit_user_content_manager_add_script(content, held);
}

void add_document_start_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = document_start_script(source);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

bool button_held(GtkWidget* window, std::uint32_t button) {
  if (button < 1 || button > 5) return true;  // no mask tells; let the window manager decide
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer) return true;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

// ---- The overlay title bar ------------------------------------------------------------------------------

constexpr const char* kOverlayWindowClass = "kestro-overlay-title-bar";
constexpr const char* kWindowButtonsClass = "kestro-window-buttons";

// The window buttons lie on the page: the bar around them is transparent and takes no room of its own.
// Without a compositor GTK draws a solid border around a window that draws its own frame; it would add to
// the window's inner size, so it goes too.
constexpr const char* kOverlayTitleBarCss =
    "headerbar.kestro-window-buttons { background: none; border: none; box-shadow: none;"
    " min-height: 0; padding: 0; margin: 0; }"
    "headerbar.kestro-window-buttons button.titlebutton { margin: 0; }"
    "window.kestro-overlay-title-bar.solid-csd, window.kestro-overlay-title-bar.solid-csd decoration {"
    " margin: 0; padding: 0; border: none; border-radius: 0; box-shadow: none; }";

void install_overlay_title_bar_style(GdkScreen* screen) {
  static GdkScreen* styled = nullptr;
  if (styled == screen) return;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kOverlayTitleBarCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  styled = screen;
}

void keep_left_to_right(GtkWidget* widget, gpointer = nullptr) {
  gtk_widget_set_direction(widget, GTK_TEXT_DIR_LTR);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), keep_left_to_right, nullptr);
}

// The window buttons, placed and ordered by `arrange_window_buttons`; the bar builds them anew when the
// window's kind or the layout changes.
GtkWidget* window_buttons(LogicalPosition at) {
  GtkWidget* bar = gtk_header_bar_new();
  GtkHeaderBar* header = GTK_HEADER_BAR(bar);
  gtk_header_bar_set_show_close_button(header, TRUE);
  gtk_header_bar_set_custom_title(header, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));  // no title text
  gtk_header_bar_set_has_subtitle(header, FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), kWindowButtonsClass);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_margin_top(bar, static_cast<int>(at.y));
  keep_left_to_right(bar);
  g_signal_connect(bar, "size-allocate", G_CALLBACK(+[](GtkWidget* widget, GdkRectangle*, gpointer) {
                     keep_left_to_right(widget);
                   }),
                   nullptr);
  return bar;
}

// The buttons in the desktop's order, `at.x` from the window's left or right edge. The bar lays out left
// to right in every language: the window manager's side does not turn with the page's language.
void arrange_window_buttons(GtkWidget* bar, const rules::WindowButtonsLayout& layout, LogicalPosition at) {
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), layout.header_layout.c_str());
  const bool left = layout.side == rules::WindowButtonsSide::Left;
  gtk_widget_set_halign(bar, left ? GTK_ALIGN_START : GTK_ALIGN_END);
  gtk_widget_set_margin_start(bar, left ? static_cast<int>(at.x) : 0);
  gtk_widget_set_margin_end(bar, left ? 0 : static_cast<int>(at.x));
}

// The desktop's layout of the window buttons: GNOME's and Xfce's settings daemons publish it over
// XSETTINGS, and gtk-3.0/settings.ini can set it.
std::string desktop_decoration_layout(GtkWidget* window) {
  gchar* layout = nullptr;
  g_object_get(gtk_settings_get_for_screen(gtk_widget_get_screen(window)), "gtk-decoration-layout", &layout, nullptr);
  std::string text = layout ? layout : std::string(rules::kDefaultDecorationLayout);
  g_free(layout);
  return text;
}

// The pages keep the corner under the buttons free: the root element's "data-window-buttons" names the
// side ("left" or "right"), from the document's start. The root element may not be there yet when the
// script runs; it is marked as soon as it is, before anything is drawn.
std::string window_buttons_script(std::string_view side) {
  return R"js((function (side) {
  function mark() {
    var root = document.documentElement;
    if (root) root.setAttribute("data-window-buttons", side);
    return !!root;
  }
  if (!mark()) new MutationObserver(function (records, observer) { if (mark()) observer.disconnect(); }).observe(document, { childList: true });
})()js" + json_text(std::string(side)) + ");";
}

constexpr const char* kMarkButtonsSideScript =
    "if (document.documentElement) document.documentElement.setAttribute('data-window-buttons', side);";

// The window draws its own frame: an empty title bar that is never shown keeps the window manager's frame
// away, and the view fills the window with the buttons on top of it.
GtkWidget* overlay_title_bar_content(GtkWindow* window, GtkWidget* view, GtkWidget* buttons) {
  install_overlay_title_bar_style(gtk_widget_get_screen(GTK_WIDGET(window)));
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), kOverlayWindowClass);
  GtkWidget* no_title_bar = gtk_event_box_new();
  gtk_widget_set_no_show_all(no_title_bar, TRUE);
  gtk_window_set_titlebar(window, no_title_bar);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons);
  gtk_widget_show_all(buttons);
  gtk_widget_show(overlay);
  return overlay;
}

// ---- The shape of a transparent window -------------------------------------------------------------------

// Without a compositing manager nothing blends a transparent window with what lies beneath it, and its
// clear parts show black. Such a window is shaped (X Shape extension) to what its page paints: the pixels
// at least half opaque of a snapshot of its view, taken after each of the view's paints, so the shape
// follows the page. With a compositor the window stays whole and its alpha channel does the work.

gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer window_pointer) {
  static_cast<GtkWindowHandle*>(window_pointer)->reshape_soon();
  return FALSE;
}

void on_composited_changed(GdkScreen*, gpointer window_pointer) {
  static_cast<GtkWindowHandle*>(window_pointer)->reshape_soon();
}

// The part of a snapshot that is at least half opaque, in its own pixels: the window's device pixels (a
// snapshot at a scale factor of 2 has twice as many pixels each way as the view has logical ones).
cairo_region_t* opaque_region(cairo_surface_t* snapshot) {
  cairo_region_t* region = cairo_region_create();
  if (cairo_surface_get_type(snapshot) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(snapshot) != CAIRO_FORMAT_ARGB32) {
    return region;
  }
  cairo_surface_flush(snapshot);
  const int width = cairo_image_surface_get_width(snapshot);
  const int height = cairo_image_surface_get_height(snapshot);
  const int stride = cairo_image_surface_get_stride(snapshot);
  const unsigned char* data = cairo_image_surface_get_data(snapshot);
  auto opaque = [](std::uint32_t pixel) { return (pixel >> 24) >= 128; };
  for (int y = 0; data && y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width;) {
      if (!opaque(row[x])) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < width && opaque(row[x])) ++x;
      const cairo_rectangle_int_t run{start, y, x - start, 1};
      cairo_region_union_rectangle(region, &run);
    }
  }
  return region;
}

bool same_region(const cairo_region_t* a, const cairo_region_t* b) {
  if (!a || !b) return a == b;
  return cairo_region_equal(a, b);
}

int scale_of(GtkWidget* window) { return std::max(1, gtk_widget_get_scale_factor(window)); }

GdkWindow* realised(GtkWidget* window) {
  gtk_widget_realize(window);
  return gtk_widget_get_window(window);
}

Monitor to_monitor(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  auto physical = [scale](const GdkRectangle& r) {
    return PhysicalRect{{r.x * scale, r.y * scale},
                        {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
  };
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model ? model : "", physical(area), physical(work), static_cast<double>(scale)};
}

// The user's languages as language tags ("de_DE.UTF-8" gives "de-DE"), most wanted first; the C locale
// and the encodings and modifiers are left out.
std::vector<std::string> system_languages() {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    std::string tag(*name);
    if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  return tags;
}

}  // namespace

Result<std::vector<Monitor>> GtkShell::monitors_now() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  std::vector<Monitor> monitors;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    monitors.push_back(to_monitor(gdk_display_get_monitor(display, i)));
  }
  return monitors;
}

void GtkShell::set_up_web_context() {
  web_context_ = webkit_web_context_new();
  register_asset_scheme(web_context_, config_);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  const std::string scheme(kAppScheme);
  // Without these, module scripts and fetch() of the scheme fail without a word.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  std::vector<std::string> wanted = config_.preferred_languages;
  if (wanted.empty()) wanted = system_languages();
  if (!wanted.empty()) {
    std::vector<const gchar*> languages;
    for (const auto& language : wanted) languages.push_back(language.c_str());
    languages.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web_context_, languages.data());
  }
}

// ---- Building -----------------------------------------------------------------------------------------

GtkWindowHandle::GtkWindowHandle(GtkShell& shell, WindowOptions options) : shell_(shell), options_(std::move(options)) {}

GtkWindowHandle::~GtkWindowHandle() = default;

Status GtkWindowHandle::build(WebKitWebContext* context, WebKitWebView* related) {
  const ShellConfig& config = shell_.config();
  parts_.content = webkit_user_content_manager_new();
  add_document_start_script(parts_.content,
                            "(" + config.bridge_script + ")(" + json_text(options_.label) + ", " + json_text(config.version) + ");");
  for (const auto& script : options_.init_scripts) add_document_start_script(parts_.content, script);
  start_pages_in_appearance(shell_.page_appearance_script());
  for (bool command : {true, false}) {
    const char* name = command ? kCommandHandler : kShellHandler;
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(parts_.content, name, nullptr)) {
      return fail("build window " + options_.label, std::string("cannot register the message handler ") + name);
    }
    auto* site = new MessageSite{&shell_, this, command};
    const std::string signal = std::string("script-message-with-reply-received::") + name;
    g_signal_connect_data(parts_.content, signal.c_str(), G_CALLBACK(on_script_message), site,
                          [](gpointer data, GClosure*) { delete static_cast<MessageSite*>(data); }, GConnectFlags{});
  }

  // A related view shares the other's web process (and its context), so each further window costs a page,
  // not a process; the content manager stays the window's own.
  parts_.view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", parts_.content, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", parts_.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(parts_.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

  parts_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(parts_.window);
  gtk_window_set_title(window, options_.title.empty() ? config.product_name.c_str() : options_.title.c_str());
  gtk_window_set_resizable(window, options_.resizable);
  gtk_window_set_decorated(window, options_.decorations);
  gtk_window_set_keep_above(window, options_.always_on_top);
  if (options_.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_window_set_accept_focus(window, options_.focusable);
  gtk_window_set_focus_on_map(window, options_.focusable && options_.focused);
  gtk_window_set_skip_taskbar_hint(window, options_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options_.skip_taskbar);
  // Only a window that takes the keyboard focus gets keys to act on; the status HUD, which never does,
  // is left without (with the group attached its drags no longer started).
  if (GtkAccelGroup* accelerators = shell_.window_accelerators(); accelerators && options_.focusable) {
    gtk_window_add_accel_group(window, accelerators);
  }
  if (options_.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(parts_.window))) {
      gtk_widget_set_visual(parts_.window, rgba);
    }
    gtk_widget_set_app_paintable(parts_.window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(parts_.view, &clear);
    g_signal_connect_after(parts_.view, "draw", G_CALLBACK(on_view_drawn), this);
    g_signal_connect_swapped(parts_.window, "map", G_CALLBACK(+[](gpointer window_pointer) {
                               static_cast<GtkWindowHandle*>(window_pointer)->reshape_soon();
                             }),
                             this);
    parts_.composited_handler = g_signal_connect(gtk_widget_get_screen(parts_.window), "composited-changed",
                                                 G_CALLBACK(on_composited_changed), this);
    // A new X window starts whole.
    g_signal_connect_swapped(parts_.window, "realize", G_CALLBACK(+[](gpointer window_pointer) {
                               auto& parts = static_cast<GtkWindowHandle*>(window_pointer)->parts();
                               if (parts.shape) cairo_region_destroy(parts.shape);
                               parts.shape = nullptr;
                             }),
                             this);
  }
  if (!options_.transparent) {
    gtk_style_context_add_class(gtk_widget_get_style_context(parts_.window), kPageWindowClass);
    // The X window's own background is what the server shows of a new window before GTK draws into it.
    g_signal_connect_after(parts_.window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer window_pointer) {
                             auto* window = static_cast<GtkWindowHandle*>(window_pointer);
                             window->paint_background(window->shell().page_background());
                           }),
                           this);
    paint_background(shell_.page_background());
  }
  const int width = static_cast<int>(options_.inner_size.width);
  const int height = static_cast<int>(options_.inner_size.height);
  if (options_.resizable) {
    gtk_window_set_default_size(window, width, height);
  } else {
    // A window that cannot be resized takes its view's natural size unless the view asks for one.
    gtk_widget_set_size_request(GTK_WIDGET(parts_.view), width, height);
  }
  if (options_.decorations) {
    // A window with a frame can show the line that replaces a page the shell no longer loads.
    GtkWidget* overlay = nullptr;
    if (options_.title_bar == TitleBarStyle::Overlay) {
      parts_.window_buttons = window_buttons(options_.window_buttons_at);
      overlay = overlay_title_bar_content(window, GTK_WIDGET(parts_.view), parts_.window_buttons);
      follow_button_layout();
      parts_.layout_handler = g_signal_connect_swapped(
          gtk_settings_get_for_screen(gtk_widget_get_screen(parts_.window)), "notify::gtk-decoration-layout",
          G_CALLBACK(+[](gpointer window_pointer) { static_cast<GtkWindowHandle*>(window_pointer)->follow_button_layout(); }),
          this);
    } else {
      overlay = gtk_overlay_new();
      gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(parts_.view));
      gtk_widget_show(overlay);
    }
    parts_.lost_page_line = lost_page_line(this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), parts_.lost_page_line);
    gtk_container_add(GTK_CONTAINER(parts_.window), overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(parts_.window), GTK_WIDGET(parts_.view));
  }
  gtk_widget_add_events(GTK_WIDGET(parts_.view), GDK_BUTTON_PRESS_MASK);

  g_signal_connect(parts_.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell_);
  g_signal_connect(parts_.view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(parts_.view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(parts_.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(parts_.view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(parts_.window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(parts_.window, "key-press-event", G_CALLBACK(page_first_key_press), this);
  g_signal_connect(parts_.window, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(parts_.window, "focus-out-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(parts_.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer window_pointer) {
                     static_cast<GtkWindowHandle*>(window_pointer)->on_destroyed();
                   }),
                   this);

  shell_.load_first_page(*this);
  gtk_widget_show(GTK_WIDGET(parts_.view));
  if (options_.visible) gtk_widget_show(parts_.window);
  return {};
}

// ---- Main-thread pieces -------------------------------------------------------------------------------

void GtkWindowHandle::request_close() {
  if (parts_.destroyed) return;
  RunEvent event;
  event.kind = RunEventKind::CloseRequested;
  event.label = options_.label;
  shell_.deliver_run_event(event);
  if (event.close_prevented() || parts_.destroyed) return;
  // The registry lets go first, so that nobody finds a window that is going away.
  auto keep = shared_from_this();
  shell_.forget_window(options_.label);
  gtk_widget_destroy(parts_.window);
}

void GtkWindowHandle::on_destroyed() {
  auto keep = weak_from_this().lock();
  parts_.destroyed = true;
  if (parts_.composited_handler) g_signal_handler_disconnect(gtk_widget_get_screen(parts_.window), parts_.composited_handler);
  parts_.composited_handler = 0;
  if (parts_.layout_handler) {
    g_signal_handler_disconnect(gtk_settings_get_for_screen(gtk_widget_get_screen(parts_.window)), parts_.layout_handler);
  }
  parts_.layout_handler = 0;
  if (parts_.buttons_script) webkit_user_script_unref(parts_.buttons_script);
  parts_.buttons_script = nullptr;
  if (parts_.shape_source) g_source_remove(parts_.shape_source);
  parts_.shape_source = 0;
  if (parts_.shape) cairo_region_destroy(parts_.shape);
  parts_.shape = nullptr;
  if (parts_.appearance_script) webkit_user_script_unref(parts_.appearance_script);
  parts_.appearance_script = nullptr;
  shell_.forget_window(options_.label);
}

void GtkWindowHandle::follow_button_layout() {
  if (parts_.destroyed || !parts_.window_buttons) return;
  const auto layout = rules::window_buttons_layout(desktop_decoration_layout(parts_.window), options_.resizable);
  arrange_window_buttons(parts_.window_buttons, layout, options_.window_buttons_at);
  // The view does not paint again where the bar was nor where it went: the whole window is drawn anew.
  gtk_widget_queue_draw(parts_.window);
  const std::string side(rules::window_buttons_side_name(layout.side));
  if (side == parts_.buttons_side) return;
  parts_.buttons_side = side;
  // Every later document learns the side from its start, the one shown now at once.
  replace_document_start_script(parts_.content, parts_.buttons_script, window_buttons_script(side));
  if (!rules::is_app_origin(current_uri())) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "side", g_variant_new_string(side.c_str()));
  call_in_view(kMarkButtonsSideScript, g_variant_dict_end(&arguments));
}

void GtkWindowHandle::reshape_soon() {
  if (parts_.destroyed || parts_.shape_source) return;
  // After the paint that asked for it: the window's own redraw runs at a higher priority than idle work.
  parts_.shape_source = g_idle_add(+[](gpointer window_pointer) -> gboolean {
    static_cast<GtkWindowHandle*>(window_pointer)->reshape();
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkWindowHandle::reshape() {
  parts_.shape_source = 0;
  if (parts_.destroyed || !gtk_widget_get_realized(parts_.window)) return;
  if (gdk_screen_is_composited(gtk_widget_get_screen(parts_.window))) return apply_shape(nullptr);
  // One snapshot at a time; a paint meanwhile asks for one more.
  if (parts_.snapshot_pending) {
    parts_.snapshot_again = true;
    return;
  }
  parts_.snapshot_pending = true;
  auto* self = new std::weak_ptr<GtkWindowHandle>(weak_from_this());
  webkit_web_view_get_snapshot(
      parts_.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self_pointer) {
        std::unique_ptr<std::weak_ptr<GtkWindowHandle>> weak(static_cast<std::weak_ptr<GtkWindowHandle>*>(self_pointer));
        cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (auto window = weak->lock()) window->on_snapshot(snapshot);
        if (snapshot) cairo_surface_destroy(snapshot);
      },
      self);
}

void GtkWindowHandle::on_snapshot(cairo_surface_t* snapshot) {
  parts_.snapshot_pending = false;
  if (parts_.destroyed) return;
  if (snapshot && !gdk_screen_is_composited(gtk_widget_get_screen(parts_.window))) {
    cairo_region_t* painted = opaque_region(snapshot);
    // A page that has not painted yet keeps the shape it had.
    if (cairo_region_is_empty(painted)) {
      cairo_region_destroy(painted);
    } else {
      GtkAllocation place;
      gtk_widget_get_allocation(GTK_WIDGET(parts_.view), &place);
      const int scale = scale_of(parts_.window);
      cairo_region_translate(painted, place.x * scale, place.y * scale);
      apply_shape(painted);
    }
  }
  if (parts_.snapshot_again) {
    parts_.snapshot_again = false;
    reshape_soon();
  }
}

// Takes over `shape`; none makes the window whole.
void GtkWindowHandle::apply_shape(cairo_region_t* shape) {
  if (same_region(shape, parts_.shape)) {
    if (shape) cairo_region_destroy(shape);
    return;
  }
  x11_set_bounding_shape(gtk_widget_get_window(parts_.window), shape);
  // What a wider shape uncovers was never drawn on the screen (the server reports no exposure of a
  // window that it keeps off screen): the whole window is drawn again.
  gtk_widget_queue_draw(parts_.window);
  if (parts_.shape) cairo_region_destroy(parts_.shape);
  parts_.shape = shape;
}

void GtkWindowHandle::paint_background(const GdkRGBA& colour) {
  if (parts_.destroyed || options_.transparent) return;
  webkit_web_view_set_background_color(parts_.view, &colour);
  if (GdkWindow* gdk_window = gtk_widget_get_window(parts_.window)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gdk_window, &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

void GtkWindowHandle::start_pages_in_appearance(const std::string& script) {
  if (parts_.destroyed) return;
  replace_document_start_script(parts_.content, parts_.appearance_script, script);
}

void GtkWindowHandle::call_in_view(const char* function_body, GVariant* arguments) {
  if (parts_.destroyed) {
    g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  webkit_web_view_call_async_javascript_function(parts_.view, function_body, -1, arguments, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
}

std::string GtkWindowHandle::page_uri() const {
  std::string page = options_.page;
  if (page.starts_with('/')) page.erase(0, 1);
  return std::string(kAppOrigin) + "/" + page;
}

void GtkWindowHandle::show_lost_page_line(const char* text) {
  if (parts_.destroyed || !parts_.lost_page_line) return;
  gtk_label_set_text(GTK_LABEL(parts_.lost_page_text), text);
  gtk_widget_show(parts_.lost_page_line);
  gtk_widget_grab_focus(parts_.reload_button);
}

std::string GtkWindowHandle::document() const {
  // The document it showed (a settings tab's query included), or its first page when it had none yet.
  std::string uri = current_uri();
  return rules::is_app_origin(uri) ? uri : page_uri();
}

void GtkWindowHandle::load_page_again() {
  if (parts_.destroyed) return;
  parts_.page_gone = false;
  if (parts_.lost_page_line && gtk_widget_get_visible(parts_.lost_page_line)) {
    gtk_widget_hide(parts_.lost_page_line);
    gtk_widget_grab_focus(GTK_WIDGET(parts_.view));
  }
  webkit_web_view_load_uri(parts_.view, document().c_str());
}

std::string GtkWindowHandle::current_uri() const {
  if (parts_.destroyed || !parts_.view) return {};
  const char* uri = webkit_web_view_get_uri(parts_.view);
  return uri ? uri : "";
}

// ---- Operations from any thread -----------------------------------------------------------------------

Status GtkWindowHandle::change(std::function<Status(WindowParts&)> change) {
  auto self = shared_from_this();
  auto apply = [self, change = std::move(change)]() -> Status {
    if (self->parts_.destroyed) return fail("window " + self->options_.label + " is destroyed");
    return change(self->parts_);
  };
  if (shell_.is_main_thread()) return apply();
  return shell_.post([apply] { (void)apply(); });
}

template <class T>
Result<T> GtkWindowHandle::query(std::function<Result<T>(WindowParts&)> read) {
  auto self = shared_from_this();
  return shell_.call_on_main<T>([self, read = std::move(read)]() -> Result<T> {
    if (self->parts_.destroyed) return fail("window " + self->options_.label + " is destroyed");
    return read(self->parts_);
  });
}

namespace {

// Whenever a window that takes the keyboard focus is shown or brought forward, its page has the focus,
// so that its keys (Escape closes the settings window) and a screen reader find it at once; while the
// line stands in for the page, its Reload has it.
void focus_page(WindowParts& p) {
  if (!gtk_window_get_accept_focus(GTK_WINDOW(p.window))) return;
  const bool line_shown = p.lost_page_line && gtk_widget_get_visible(p.lost_page_line);
  gtk_widget_grab_focus(line_shown ? p.reload_button : GTK_WIDGET(p.view));
}

}  // namespace

Status GtkWindowHandle::show() {
  return change([](WindowParts& p) -> Status {
    gtk_widget_show(p.window);
    focus_page(p);
    return {};
  });
}

Status GtkWindowHandle::hide() {
  return change([](WindowParts& p) -> Status {
    gtk_widget_hide(p.window);
    return {};
  });
}

Status GtkWindowHandle::unminimize() {
  return change([](WindowParts& p) -> Status {
    gtk_window_deiconify(GTK_WINDOW(p.window));
    return {};
  });
}

// A window that is not mapped maps minimised: iconifying it first makes its first state iconic. Without
// a window manager that lists the windows there is nothing to minimise into.
Status GtkWindowHandle::minimize() {
  return change([](WindowParts& p) -> Status {
    if (!x11_window_list_kept(gtk_widget_get_screen(p.window))) return fail("no window manager lists the windows");
    gtk_window_iconify(GTK_WINDOW(p.window));
    gtk_widget_show(p.window);
    return {};
  });
}

Status GtkWindowHandle::set_focus() {
  return change([](WindowParts& p) -> Status {
    // With the server's time: a focus request without one is dropped by focus-stealing prevention.
    gtk_window_present_with_time(GTK_WINDOW(p.window), x11_server_time(realised(p.window)));
    focus_page(p);
    return {};
  });
}

Status GtkWindowHandle::show_without_activation() {
  return change([](WindowParts& p) -> Status {
    // A window without a frame has nothing to show but its page (the status HUD's pill): while the page
    // waits to be loaded it stays off the screen rather than show an empty or black box.
    if (p.page_gone && !p.lost_page_line) return {};
    gtk_widget_show(p.window);
    gdk_window_raise(realised(p.window));
    return {};
  });
}

Result<bool> GtkWindowHandle::is_visible() {
  return query<bool>([](WindowParts& p) -> Result<bool> { return gtk_widget_get_visible(p.window) != 0; });
}

Result<bool> GtkWindowHandle::is_minimized() {
  return query<bool>([](WindowParts& p) -> Result<bool> {
    GdkWindow* gdk_window = gtk_widget_get_window(p.window);
    if (!gdk_window) return false;
    return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

Status GtkWindowHandle::close() {
  auto self = shared_from_this();
  return change([self](WindowParts&) -> Status {
    self->request_close();
    return {};
  });
}

Result<PhysicalPosition> GtkWindowHandle::outer_position() {
  return query<PhysicalPosition>([](WindowParts& p) -> Result<PhysicalPosition> {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(p.window), &x, &y);
    const int scale = scale_of(p.window);
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<PhysicalSize> GtkWindowHandle::inner_size() {
  return query<PhysicalSize>([](WindowParts& p) -> Result<PhysicalSize> {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(p.window), &width, &height);
    const int scale = scale_of(p.window);
    return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  });
}

Status GtkWindowHandle::set_position(PhysicalPosition position) {
  return change([position](WindowParts& p) -> Status {
    const int scale = scale_of(p.window);
    gtk_window_move(GTK_WINDOW(p.window), position.x / scale, position.y / scale);
    return {};
  });
}

Result<std::optional<Monitor>> GtkWindowHandle::current_monitor() {
  return query<std::optional<Monitor>>([](WindowParts& p) -> Result<std::optional<Monitor>> {
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(p.window), realised(p.window));
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>(to_monitor(monitor));
  });
}

Status GtkWindowHandle::set_focusable(bool focusable) {
  return change([focusable](WindowParts& p) -> Status {
    gtk_window_set_accept_focus(GTK_WINDOW(p.window), focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(p.window), focusable);
    return {};
  });
}

Status GtkWindowHandle::set_ignore_cursor_events(bool ignore) {
  return change([ignore](WindowParts& p) -> Status {
    GdkWindow* gdk_window = realised(p.window);
    if (ignore) {
      cairo_region_t* nothing = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk_window, nothing, 0, 0);
      cairo_region_destroy(nothing);
    } else {
      gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
    }
    return {};
  });
}

Status GtkWindowHandle::evaluate_script(std::string script) {
  return change([script = std::move(script)](WindowParts& p) -> Status {
    webkit_web_view_evaluate_javascript(p.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

Status GtkWindowHandle::start_dragging() {
  // A query rather than a change: the page learns whether a drag could start.
  auto started = query<bool>([](WindowParts& p) -> Result<bool> {
    if (!p.last_press) return fail("no button press to drag from");
    // A page asks after it has seen the press; a click may be over by then, and a move begun without a
    // held button would leave the window manager moving the window until the next click.
    if (!button_held(p.window, p.last_press_button)) return fail("the button is no longer held");
    gtk_window_begin_move_drag(GTK_WINDOW(p.window), static_cast<gint>(p.last_press_button), p.last_press->root_position.x,
                               p.last_press->root_position.y, p.last_press->time);
    return true;
  });
  if (!started) return fail(started.error());
  return {};
}

Result<std::optional<ButtonPress>> GtkWindowHandle::last_button_press() {
  return query<std::optional<ButtonPress>>([](WindowParts& p) -> Result<std::optional<ButtonPress>> {
    if (!p.last_press) return std::optional<ButtonPress>{};
    ButtonPress press = *p.last_press;
    const int scale = scale_of(p.window);
    press.root_position = {press.root_position.x * scale, press.root_position.y * scale};
    return std::optional<ButtonPress>(press);
  });
}

Result<NativeHandle> GtkWindowHandle::native_handle() {
  return query<NativeHandle>([](WindowParts& p) -> Result<NativeHandle> {
    const std::uint64_t id = x11_window_id(realised(p.window));
    if (id == 0) return NativeHandle{NativeHandleKind::None, 0};
    return NativeHandle{NativeHandleKind::X11Window, id};
  });
}

}  // namespace kestro::platform::gtk

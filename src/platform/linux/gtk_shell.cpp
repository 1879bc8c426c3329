#include "platform/linux/gtk_shell.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <linux/close_range.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/linux/gtk_opener.hpp"
#include "platform/linux/gtk_tray.hpp"
#include "platform/linux/gtk_x11.hpp"
#include "platform/shell_loop_end.hpp"
#include "platform/shell_rules.hpp"

namespace kestro::platform::gtk {
namespace {

constexpr const char* kEventScript =
    "window.__KESTRO_IPC__ && window.__KESTRO_IPC__.emit(name, JSON.parse(payload));";
// Messages deeper than this are refused before they are built.
constexpr int kMaxMessageDepth = 128;

struct MessageTooDeep {};

// A page message: one JSON object, nested at most kMaxMessageDepth levels.
Result<nlohmann::json> parse_message(const std::string& text) {
  try {
    auto limit = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      if (depth > kMaxMessageDepth) throw MessageTooDeep{};
      return true;
    };
    auto value = nlohmann::json::parse(text, limit, /*allow_exceptions=*/false);
    if (value.is_discarded()) return fail("the message is not JSON");
    if (!value.is_object()) return fail("the message is not a JSON object");
    return value;
  } catch (const MessageTooDeep&) {
    return fail("the message nests too deeply");
  }
}

// The JSON text of an object member that must be an object (absent or null reads as "{}").
Result<std::string> object_member_text(const nlohmann::json& message, const char* name) {
  auto found = message.find(name);
  if (found == message.end() || found->is_null()) return std::string("{}");
  if (!found->is_object()) return fail(std::string(name) + " must be an object");
  return found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> text_member(const nlohmann::json& message, const char* name) {
  auto found = message.find(name);
  if (found == message.end() || !found->is_string()) return fail(std::string(name) + " must be a text");
  return found->get<std::string>();
}

void run_job(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main thread job panicked: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "main thread job panicked: non-string panic payload\n");
  }
}

std::string lower(std::string text) { return rules::ascii_lower(text); }

}  // namespace

GtkShell::GtkShell(ShellConfig config) : config_(std::move(config)), main_thread_(std::this_thread::get_id()) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

GtkShell::~GtkShell() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (termination_fd_ >= 0) ::close(termination_fd_);
}

// ---- The main thread ----------------------------------------------------------------------------------

Status GtkShell::post(std::function<void()> job) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    if (loop_ended_) return fail(rules::kMainLoopEnded);
    was_empty = queue_.empty();
    queue_.push_back(std::move(job));
  }
  if (was_empty) {
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the source readable.
    (void)!::write(wake_fd_, &one, sizeof one);
  }
  return {};
}

bool GtkShell::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

gboolean GtkShell::drain_queue(gint fd, GIOCondition, gpointer self_pointer) {
  auto* self = static_cast<GtkShell*>(self_pointer);
  std::uint64_t count;
  (void)!::read(fd, &count, sizeof count);
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(self->mutex_);
    jobs.swap(self->queue_);
  }
  // Jobs posted meanwhile queue behind these and wake the source again: the order stays FIFO.
  for (auto& job : jobs) {
    if (self->exiting_) break;
    run_job(job);
  }
  // Whatever the later starts taken so far set going on the main thread has run once nothing waits.
  bool idle;
  {
    std::lock_guard lock(self->mutex_);
    idle = self->queue_.empty();
  }
  if (idle) self->taken_starts_.clear();
  return G_SOURCE_CONTINUE;
}

void GtkShell::close_queue() { close_loop_queue(mutex_, loop_ended_, queue_); }

gboolean GtkShell::deliver_ready(gpointer self_pointer) {
  auto* self = static_cast<GtkShell*>(self_pointer);
  RunEvent ready;
  ready.kind = RunEventKind::Ready;
  self->deliver_run_event(ready);
  return G_SOURCE_REMOVE;
}

void GtkShell::deliver_run_event(RunEvent& event) {
  if (!run_handler_) return;
  run_job([&] { run_handler_(event); });
}

int GtkShell::run(RunEventHandler handler) {
  main_thread_ = std::this_thread::get_id();
  run_handler_ = std::move(handler);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "desktop shell: cannot open the X display\n");
    return 1;
  }
  set_up_web_context();
  follow_web_process_starts();
  window_accelerators_ = gtk_accel_group_new();
  follow_theme_setting();
  follow_desktop_color_scheme();
  set_window_icons();
  g_unix_fd_add(wake_fd_, G_IO_IN, &GtkShell::drain_queue, this);
  follow_termination_signals();
  reap_inherited_children();
  // Ready comes before any posted work.
  g_idle_add_full(G_PRIORITY_HIGH, &GtkShell::deliver_ready, this, nullptr);
  running_ = true;
  gtk_main();
  finish(exit_code_, restart_requested_);
}

void GtkShell::start_exit(int code, bool restart) {
  if (exiting_) return;
  exiting_ = true;
  begin_loop_end(code, [this](RunEvent& event) { deliver_run_event(event); }, mutex_, loop_ended_, queue_);
  exit_code_ = code;
  restart_requested_ = restart;
  if (running_) gtk_main_quit();
}

void GtkShell::finish(int code, bool restart) {
  deliver_loop_exit(code, [this](RunEvent& event) { deliver_run_event(event); });
  std::fflush(stdout);
  std::fflush(stderr);
  if (restart) {
    hold_terminations_for_exec();
    // A termination that came during the exit path ends the process here, that path having run.
    if (termination_requested()) ::_exit(code);
    if (config_.before_restart_exec) config_.before_restart_exec();
    // Nothing of this process may outlive the exec: the owner lock and the sockets go with it.
    exec_again({}, nullptr);
    ::_exit(1);
  }
  ::_exit(code);
}

void GtkShell::reap_inherited_children() {
  for (int child : config_.inherited_children) {
    g_child_watch_add(static_cast<GPid>(child), [](GPid, gint, gpointer) {}, nullptr);
  }
}

void GtkShell::exec_again(const std::vector<int>& kept, const std::string* hand_over) {
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  for (int fd : kept) ::fcntl(fd, F_SETFD, 0);
  std::vector<char*> argv;
  for (auto& argument : config_.arguments) argv.push_back(argument.data());
  if (argv.empty()) argv.push_back(config_.executable_path.data());
  argv.push_back(nullptr);
  // The environment as it is, but for a hand-over: only this exec's own goes to the new image.
  const std::string entry = hand_over ? std::string(kRestartHandOverVariable) + "=" + *hand_over : std::string();
  const std::string name_is = std::string(kRestartHandOverVariable) + "=";
  std::vector<char*> envp;
  for (char** variable = environ; variable && *variable; ++variable) {
    if (!std::string_view(*variable).starts_with(name_is)) envp.push_back(*variable);
  }
  if (hand_over) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  // The image that runs, not its file's path (the file may have been removed or replaced since), but
  // for the version an installed update put there.
  const bool by_path = config_.restarts_by_path && config_.restarts_by_path();
  const std::string program = by_path ? config_.executable_path : std::string("/proc/self/exe");
  ::execve(program.c_str(), argv.data(), envp.data());
  std::fprintf(stderr, "restart: exec %s: %s\n", program.c_str(), std::strerror(errno));
  std::fflush(stderr);
}

void GtkShell::exit(int code) {
  (void)post([this, code] { start_exit(code, false); });
}

void GtkShell::restart() {
  if (is_main_thread() && running_) {
    start_exit(0, true);
    finish(0, true);
  }
  (void)post([this] { restart(); });
  for (;;) ::pause();
}

// ---- Windows ------------------------------------------------------------------------------------------

Result<std::shared_ptr<ShellWindow>> GtkShell::create_window(const WindowOptions& options) {
  if (!is_main_thread() || !running_) return fail(rules::window_off_main_thread(options.label));
  {
    std::lock_guard lock(mutex_);
    if (windows_.contains(options.label)) return fail(rules::window_label_taken(options.label));
  }
  auto handle = std::make_shared<GtkWindowHandle>(*this, resumed_options(options));
  KESTRO_TRY(handle->build(web_context_, view_to_join()));
  std::lock_guard lock(mutex_);
  windows_[options.label] = handle;
  return std::shared_ptr<ShellWindow>(handle);
}

WebKitWebView* GtkShell::view_to_join() {
  std::lock_guard lock(mutex_);
  for (const auto& [label, handle] : windows_) {
    const WindowParts& parts = handle->parts();
    if (!parts.destroyed && !parts.page_gone && parts.view) return parts.view;
  }
  return nullptr;
}

std::shared_ptr<ShellWindow> GtkShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return rules::window_named(windows_, label);
}

std::vector<std::string> GtkShell::window_labels() {
  std::lock_guard lock(mutex_);
  return rules::window_labels_of(windows_);
}

void GtkShell::forget_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

Result<std::vector<Monitor>> GtkShell::available_monitors() {
  return call_on_main<std::vector<Monitor>>([] { return monitors_now(); });
}

// ---- Windows of the registry ----------------------------------------------------------------------------

std::vector<std::shared_ptr<GtkWindowHandle>> GtkShell::windows_now() {
  std::vector<std::shared_ptr<GtkWindowHandle>> windows;
  std::lock_guard lock(mutex_);
  for (const auto& [label, handle] : windows_) windows.push_back(handle);
  return windows;
}

// ---- Events and page messages -------------------------------------------------------------------------

Status GtkShell::emit(std::string_view event, std::string payload_json) {
  std::string name(event);
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
    return fail("emit " + name + ": the event is not valid UTF-8");
  }
  auto deliver = [this, name = std::move(name), payload = std::move(payload_json)] {
    std::vector<std::shared_ptr<GtkWindowHandle>> views;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [label, handle] : windows_) views.push_back(handle);
    }
    for (const auto& view : views) {
      // Only the application's own documents receive events: a transcript is the user's text.
      if (!rules::is_app_origin(view->current_uri())) continue;
      GVariantDict arguments;
      g_variant_dict_init(&arguments, nullptr);
      g_variant_dict_insert_value(&arguments, "name", g_variant_new_string(name.c_str()));
      g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(payload.c_str()));
      view->call_in_view(kEventScript, g_variant_dict_end(&arguments));
    }
  };
  if (is_main_thread() && running_) {
    {
      std::lock_guard lock(mutex_);
      if (loop_ended_) return fail(rules::kMainLoopEnded);
    }
    deliver();
    return {};
  }
  return post(std::move(deliver));
}

void GtkShell::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

bool GtkShell::capability_allows(const std::string& label, std::string_view operation) const {
  for (const auto& capability : config_.capabilities) {
    const bool window = std::find(capability.windows.begin(), capability.windows.end(), label) != capability.windows.end();
    const bool op = std::find(capability.operations.begin(), capability.operations.end(), operation) !=
                    capability.operations.end();
    if (window && op) return true;
  }
  return false;
}

void GtkShell::handle_command_message(GtkWindowHandle& window, const std::string& text, Responder responder) {
  auto message = parse_message(text);
  if (!message) return responder.reject("invalid command message: " + message.error());
  auto name = text_member(*message, "cmd");
  if (!name) return responder.reject("invalid command message: " + name.error());
  auto args = object_member_text(*message, "args");
  if (!args) return responder.reject("invalid command message: " + args.error());
  Command command{std::move(*name), std::move(*args), window.label()};
  if (!command_handler_ || command_handler_(command, responder) == CommandDisposition::NotFound) {
    responder.reject(command_not_found_text(command.name));
  }
}

void GtkShell::handle_shell_message(GtkWindowHandle& window, const std::string& text, Responder responder) {
  auto message = parse_message(text);
  if (!message) return responder.reject("invalid shell message: " + message.error());
  auto op = text_member(*message, "op");
  if (!op) return responder.reject("invalid shell message: " + op.error());
  if (!capability_allows(window.label(), *op)) {
    return responder.reject("shell operation " + *op + " is not allowed in the window " + window.label());
  }
  auto answer = [&](Status status) {
    if (status) {
      responder.resolve("null");
    } else {
      responder.reject(status.error());
    }
  };
  if (*op == kOpCloseWindow) {
    window.request_close();
    return responder.resolve("null");
  }
  if (*op == kOpStartDragging) return answer(window.start_dragging());
  if (*op == kOpOpenUrl) {
    auto args = message->find("args");
    if (args == message->end() || !args->is_object()) return responder.reject("open_url requires args.url");
    auto url = text_member(*args, "url");
    if (!url) return responder.reject("open_url requires args.url");
    // Answered once the opener has shown whether it could open the address.
    auto started = start_url_opener(*url, [responder](Status opened) mutable {
      if (opened) {
        responder.resolve("null");
      } else {
        responder.reject(opened.error());
      }
    });
    if (!started) responder.reject(started.error());
    return;
  }
  responder.reject("unknown shell operation " + *op);
}

// ---- Opener -------------------------------------------------------------------------------------------

namespace {

constexpr std::string_view kSystemSettingsScheme = "x-apple.systempreferences";

void print_unopened(Status opened) {
  if (!opened) std::fprintf(stderr, "url opener: %s\n", opened.error().c_str());
}

}  // namespace

Status GtkShell::start_url_opener(const std::string& url, OpenerVerdict verdict) {
  if (!rules::opener_allows(config_.opener_patterns, url)) return fail("not allowed to open " + url);
  std::vector<std::string> opener{"xdg-open", url};
  if (rules::url_scheme(url) == kSystemSettingsScheme) {
    // The privacy panel of the desktop's settings, where the desktop has one.
    gchar* panel = g_find_program_in_path("gnome-control-center");
    if (!panel) return fail("no settings panel on this desktop for " + url);
    g_free(panel);
    opener = {"gnome-control-center", "privacy"};
  }
  start_opener(opener, kOpenerVerdictBound, [url, verdict = std::move(verdict)](Status opened) {
    verdict(opened ? opened : fail("could not open " + url, opened.error()));
  });
  return {};
}

Status GtkShell::open_url(const std::string& url) { return start_url_opener(url, &print_unopened); }

void GtkShell::open_followed_link(const std::string& uri) {
  const std::string scheme = rules::url_scheme(uri);
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return;
  print_unopened(open_url(uri));
}

// ---- Deep links and the single instance ---------------------------------------------------------------

// The program that this one replaced after a failed web-process start followed them already.
Result<std::vector<std::string>> GtkShell::launch_urls() {
  if (config_.resumed) return std::vector<std::string>{};
  return rules::deep_link_arguments(config_.arguments);
}

// The application decides what the start asks for (its links, else a window brought forward), as it does
// for a start that reaches it through the settings owner's channel.
void GtkShell::deliver_second_instance(SecondInstance start) {
  if (second_instance_handler_) run_job([&] { second_instance_handler_(start); });
}

namespace {

std::string working_directory() {
  gchar* cwd = g_get_current_dir();
  std::string text = cwd ? cwd : "";
  g_free(cwd);
  return text;
}

}  // namespace

Result<InstanceRole> GtkShell::install_single_instance(std::function<void(const SecondInstance&)> on_second_instance) {
  if (config_.runtime_dir.empty()) return fail("single instance: no runtime directory");
  auto primary = config_.resumed ? take_over_primary(config_.runtime_dir, *config_.resumed) : try_become_primary(config_.runtime_dir);
  if (!primary) return fail("single instance", primary.error());
  if (!*primary) {
    KESTRO_TRY(forward_to_primary(config_.runtime_dir, {config_.arguments, working_directory()}));
    return InstanceRole::SecondaryForwarded;
  }
  instance_lock_fd_ = (*primary)->lock_fd;
  instance_listen_fd_ = (*primary)->listen_fd;
  second_instance_handler_ = std::move(on_second_instance);
  // Read off the main thread; only the whole message comes to it.
  auto reader = HandOverReader::start(
      instance_listen_fd_,
      [this](StartConnection connection, SecondInstance start) { queue_later_start(std::move(connection), std::move(start)); },
      resume_later_starts());
  if (!reader) return fail("single instance", reader.error());
  instance_reader_ = std::move(*reader);
  return InstanceRole::Primary;
}

void GtkShell::queue_later_start(StartConnection connection, SecondInstance start) {
  const int fd = connection.fd;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (!loop_ended_) {
      waiting_starts_.push_back({std::move(connection), std::move(start)});
      queued = true;
    }
  }
  // The loop ends: nothing takes it any more.
  if (!queued) {
    ::close(fd);
    return;
  }
  (void)post([this] { take_later_start(); });
}

// Taken only here, on the main thread, and acted on in the same job: a start answered as taken is not
// left in the queue behind work that a hung main thread never gets to.
void GtkShell::take_later_start() {
  WaitingStart waiting;
  {
    std::lock_guard lock(mutex_);
    if (waiting_starts_.empty()) return;
    waiting = std::move(waiting_starts_.front());
    waiting_starts_.pop_front();
  }
  if (!answer_taken(waiting.connection)) {
    if (!last_start_given_up_) std::fprintf(stderr, "single instance: a later start gave up before it was taken\n");
    last_start_given_up_ = true;
    return;
  }
  last_start_given_up_ = false;
  taken_starts_.push_back(std::move(waiting.connection.received));
  deliver_second_instance(std::move(waiting.start));
}

// ---- Tray, theme, activation policy -------------------------------------------------------------------

Result<TrayHandles> GtkShell::create_tray(TrayOptions options) {
  return create_indicator_tray(*this, std::move(options));
}

Status GtkShell::add_window_accelerator(const std::string& accelerator, std::function<void()> action) {
  if (!is_main_thread() || !window_accelerators_) return fail("add window accelerator " + accelerator + ": not on the running main thread");
  auto keys = menu_item_keys(accelerator);
  if (!keys) return fail("add window accelerator " + accelerator, keys.error());
  using Action = std::function<void()>;
  // Each window's page sees the key first (page_first_key_press): a recorder that records keeps it. A
  // page that cannot answer for keys (its web process gone or hung) never holds them back.
  GClosure* closure = g_cclosure_new(
      G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer held) -> gboolean {
        run_job(*static_cast<Action*>(held));
        return TRUE;
      }),
      new Action(std::move(action)), [](gpointer held, GClosure*) { delete static_cast<Action*>(held); });
  gtk_accel_group_connect(window_accelerators_, keys->key, keys->modifiers, GtkAccelFlags(0), closure);
  return {};
}

bool GtkShell::prefers_dark_theme() {
  auto dark = call_on_main<bool>([this]() -> Result<bool> {
    // What the desktop publishes holds for its panels too, whatever the GTK theme's name says.
    if (desktop_color_scheme_ != DesktopColorScheme::NoPreference) return desktop_color_scheme_ == DesktopColorScheme::Dark;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    const bool dark_theme = theme && lower(theme).find("dark") != std::string::npos;
    g_free(theme);
    return prefer_dark || dark_theme;
  });
  return dark && *dark;
}

Status GtkShell::set_activation_policy(ActivationPolicy policy) {
  activation_policy_ = policy;
  return {};
}

ActivationPolicy GtkShell::activation_policy() const { return activation_policy_; }

}  // namespace kestro::platform::gtk

extern "C" __attribute__((visibility("default"))) kestro::platform::Shell* kestro_gtk_shell_create(
    kestro::platform::ShellConfig* config, std::string* error) {
  try {
    // Before GTK opens the display, and before any other Xlib call of the process.
    kestro::platform::gtk::x11_init_threads();
    // The web process paints the pages with the processor, as WebKitGTK did before it painted with GL
    // (it still composites with GL). GL painting costs the web process some 40 MiB more for these few
    // small pages, and on a software GL driver its frames are slower as well. Set before GTK starts its
    // threads and before the first web process inherits the environment; a user's own choice stays.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    gdk_set_allowed_backends("x11");
    return new kestro::platform::gtk::GtkShell(std::move(*config));
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  } catch (...) {
    if (error) *error = "unknown failure";
  }
  return nullptr;
}

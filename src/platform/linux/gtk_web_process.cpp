// The web process that draws the pages: what the shell does when it ends, when it cannot be started for
// want of descriptors, and when a new one ends before it has started, which WebKit ends the application
// for: the shell then starts the program again, in place, its pages waiting for Reload.

#include <cstdio>
#include <thread>

#include "platform/descriptor_reserve.hpp"
#include "platform/linux/gtk_shell.hpp"

namespace kestro::platform::gtk {
namespace {

constexpr const char* kEndedAgainText =
    "This window's page stopped working: the web process that draws it ended again and again.";
constexpr const char* kFailedStartText =
    "This window's page stopped working: the web process that draws it ended as it started, and Kestro started "
    "again.";
constexpr const char* kShortOfDescriptorsText =
    "This window's page waits: Kestro has too few free file descriptors to start the web process that draws it. "
    "It loads once enough are free.";

// How often the pages that wait for descriptors look again.
constexpr guint kDescriptorWaitSeconds = 1;

// Starting a web process takes several descriptors at once (its sockets, the pipes of its launch), and
// GLib ends the application when one is missing.
bool web_process_can_start() { return !descriptors_run_short(); }

}  // namespace

// WebKit reads a new process's id from a socket the process writes to as it starts; when the process ends
// before it has written it, WebKit logs an error, which GLib makes fatal once the handler returns. Nothing
// may go on running on the stack of that log, so the handler never returns and never runs the loop: it
// replaces the program with a new start of itself (restart_after_failed_web_process_start).
void GtkShell::follow_web_process_starts() {
  g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), &GtkShell::on_unnamed_domain_log, this);
  if (!config_.resumed) return;
  // Pages that load at once would start a process that whatever ended the last one may end again.
  web_process_recovery_.wait_for_reload();
  lost_page_text_ = kFailedStartText;
  std::fprintf(stderr, "desktop shell: started again after a web process ended before it had started; the pages wait for Reload\n");
}

void GtkShell::on_unnamed_domain_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self_pointer) {
  auto* self = static_cast<GtkShell*>(self_pointer);
  if (message && g_str_has_prefix(message, "readPIDFromPeer") && std::this_thread::get_id() == self->main_thread_) {
    self->restart_after_failed_web_process_start(message);
  }
  g_log_default_handler(domain, level, message, nullptr);
}

// The same program image (or the version an installed update put in its file's place) with the same
// arguments, in place (the process keeps its id, its standard streams and its children, which the new
// image reaps): the application's own descriptors that the new start takes over stay open across the
// exec (the settings owner's lock and listeners, the single-instance guard's, the later starts not taken
// yet), so no other process becomes the owner or the instance meanwhile and callers wait in the
// listeners' queues; the windows' documents go with it, and the windows that were on the screen come
// back, on the Reload line. What the main thread would still have run is dropped, and what the
// application's other threads took on is finished or withdrawn first, so that every answer given is what
// happened. A termination that came before the exec ends the process through the ordinary exit instead;
// one that comes later waits for the new image.
void GtkShell::restart_after_failed_web_process_start(const gchar* message) {
  std::fprintf(stderr, "desktop shell: a new web process ended before it had started (%s); starting Kestro again with its pages waiting for Reload\n",
               message);
  hold_terminations_for_exec();
  RestartHandOver hand_over = hand_over_now();
  hand_over_later_starts(hand_over);
  close_queue();
  if (config_.before_forced_restart) {
    for (const auto& [name, fd] : config_.before_forced_restart()) hand_over.descriptors[name] = fd;
  }
  if (termination_requested()) {
    std::fprintf(stderr, "desktop shell: asked to end while it was to start again; it ends instead\n");
    start_exit(0, false);
    finish(0, false);
  }
  if (instance_lock_fd_ >= 0 && instance_listen_fd_ >= 0) {
    hand_over.descriptors[kCarriedInstanceLock] = instance_lock_fd_;
    hand_over.descriptors[kCarriedInstanceSocket] = instance_listen_fd_;
  }
  std::vector<int> kept;
  for (const auto& [name, fd] : hand_over.descriptors) kept.push_back(fd);
  const std::string text = hand_over_text(hand_over);
  std::fflush(stdout);
  std::fflush(stderr);
  exec_again(kept, &text);
  // The self-update facility's restart may still start the version before an update that cannot start.
  if (config_.before_restart_exec) config_.before_restart_exec();
  ::_exit(1);
}

RestartHandOver GtkShell::hand_over_now() {
  RestartHandOver hand_over;
  for (const auto& window : windows_now()) {
    const WindowParts& parts = window->parts();
    if (parts.destroyed) continue;
    // An iconified window still reads as visible.
    hand_over.windows.push_back({window->label(), window->document(), gtk_widget_get_visible(parts.window) != 0});
  }
  return hand_over;
}

void GtkShell::hand_over_later_starts(RestartHandOver& hand_over) {
  // Stopped first: no start is read, or comes to the main thread, any more.
  std::vector<StartConnection> reading = instance_reader_ ? instance_reader_->stop() : std::vector<StartConnection>{};
  std::vector<StartConnection> untaken;
  {
    std::lock_guard lock(mutex_);
    // Read whole before the ones still being read: the order they came in.
    for (auto& waiting : waiting_starts_) untaken.push_back(std::move(waiting.connection));
    waiting_starts_.clear();
  }
  for (auto& connection : reading) untaken.push_back(std::move(connection));
  for (std::size_t i = 0; i < untaken.size(); ++i) {
    const std::string name = "later-start-" + std::to_string(i);
    hand_over.descriptors[name] = untaken[i].fd;
    hand_over.untaken_starts.push_back({name, std::move(untaken[i].received)});
  }
  hand_over.taken_starts = taken_starts_;
}

std::vector<StartConnection> GtkShell::resume_later_starts() {
  std::vector<StartConnection> untaken;
  if (!config_.resumed) return untaken;
  RestartHandOver& resumed = *config_.resumed;
  for (auto& handed : resumed.untaken_starts) {
    if (auto fd = resumed.take_descriptor(handed.descriptor)) untaken.push_back({*fd, std::move(handed.received)});
  }
  // Taken by the image before this one, which may not have come to what they asked for: carried out
  // (again, which changes nothing) once the set-up has run, ahead of the starts not taken yet.
  for (auto& message : resumed.taken_starts) {
    auto start = parse_forwarded_start(message);
    if (!start) continue;
    (void)post([this, message = std::move(message), start = std::move(*start)]() mutable {
      taken_starts_.push_back(std::move(message));
      deliver_second_instance(std::move(start));
    });
  }
  resumed.untaken_starts.clear();
  resumed.taken_starts.clear();
  return untaken;
}

WindowOptions GtkShell::resumed_options(WindowOptions options) const {
  if (!config_.resumed) return options;
  const HandedWindow* handed = config_.resumed->window(options.label);
  const std::string origin = std::string(kAppOrigin) + "/";
  if (handed && handed->document.starts_with(origin)) options.page = handed->document.substr(origin.size());
  return options;
}

void GtkShell::load_first_page(GtkWindowHandle& window) {
  if (web_process_recovery_.given_up()) {
    window.parts().page_gone = true;
    window.show_lost_page_line(lost_page_text_);
    return;
  }
  if (!web_process_can_start()) {
    window.parts().page_gone = true;
    wait_for_descriptors();
    return;
  }
  window.load_page_again();
}

// Every reload starts a new web process. While the process keeps ending, each reload waits longer than the
// last, and after a few ends in a row the windows wait for the user instead of starting more.
void GtkShell::on_web_process_ended(GtkWindowHandle& window, const char* how) {
  const auto decision = web_process_recovery_.on_ended(rules::WebProcessRecovery::Clock::now());
  window.parts().gone_because = how;
  if (decision.step == rules::WebProcessRecovery::Step::ReloadAfterPause) {
    page_reload_pause_ = decision.pause;
    page_reload_source_ = g_timeout_add(static_cast<guint>(decision.pause.count()), &GtkShell::reload_lost_pages, this);
  }
  if (!web_process_recovery_.given_up()) return;
  if (decision.step == rules::WebProcessRecovery::Step::GiveUp) {
    lost_page_text_ = kEndedAgainText;
    std::fprintf(stderr, "desktop shell: the web process of the %s window %s; it ended %d times in a row, so the page waits for Reload\n",
                 window.label().c_str(), how, decision.ends_in_a_row);
  } else {
    std::fprintf(stderr, "desktop shell: the web process of the %s window %s; the page waits for Reload\n", window.label().c_str(), how);
  }
  window.show_lost_page_line(lost_page_text_);
}

gboolean GtkShell::reload_lost_pages(gpointer self_pointer) {
  auto* self = static_cast<GtkShell*>(self_pointer);
  self->page_reload_source_ = 0;
  self->web_process_recovery_.on_reloading();
  if (!web_process_can_start()) {
    self->wait_for_descriptors();
    return G_SOURCE_REMOVE;
  }
  // Loading the pages again starts a new process, and each new document gets the bridge script and
  // subscribes to its events again; the status HUD's page-load handler shows it again when it is meant
  // to be visible.
  for (const auto& window : self->windows_now()) {
    if (!window->parts().page_gone) continue;
    window->load_page_again();
    // Once the load has begun: a page looked for after this line is the new one.
    std::fprintf(stderr, "desktop shell: the web process of the %s window %s; loading its page again after %lld ms\n",
                 window->label().c_str(), window->parts().gone_because, static_cast<long long>(self->page_reload_pause_.count()));
  }
  return G_SOURCE_REMOVE;
}

void GtkShell::reload_lost_pages_for_user() {
  if (page_reload_source_) g_source_remove(page_reload_source_);
  page_reload_source_ = 0;
  web_process_recovery_.on_user_reload();
  std::fprintf(stderr, "desktop shell: Reload chosen; loading the pages again\n");
  if (!web_process_can_start()) return wait_for_descriptors();
  load_lost_pages();
}

void GtkShell::load_lost_pages() {
  for (const auto& window : windows_now()) {
    if (window->parts().page_gone) window->load_page_again();
  }
}

// The pages that were to load wait, with a line that says why, and load once the shortage is over: the
// application itself (dictation, the owner's socket) goes on meanwhile.
void GtkShell::wait_for_descriptors() {
  for (const auto& window : windows_now()) {
    if (window->parts().page_gone) window->show_lost_page_line(kShortOfDescriptorsText);
  }
  if (descriptor_wait_source_) return;
  std::fprintf(stderr, "desktop shell: too few free descriptors to start a web process; the pages load once enough are free\n");
  descriptor_wait_source_ = g_timeout_add_seconds(kDescriptorWaitSeconds, &GtkShell::load_once_descriptors_are_free, this);
}

gboolean GtkShell::load_once_descriptors_are_free(gpointer self_pointer) {
  auto* self = static_cast<GtkShell*>(self_pointer);
  if (!web_process_can_start()) return G_SOURCE_CONTINUE;
  self->descriptor_wait_source_ = 0;
  std::fprintf(stderr, "desktop shell: enough descriptors are free again; loading the pages\n");
  self->load_lost_pages();
  return G_SOURCE_REMOVE;
}

void GtkShell::on_page_loaded() { web_process_recovery_.on_loaded(rules::WebProcessRecovery::Clock::now()); }

}  // namespace kestro::platform::gtk

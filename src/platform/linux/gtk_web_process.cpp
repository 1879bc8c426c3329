// The web process that draws the pages: what the shell does when it ends, and when a new one ends
// before it has started, which WebKit ends the application for.

#include <cstdio>
#include <thread>

#include "platform/linux/gtk_shell.hpp"

namespace kestro::platform::gtk {

// Every reload starts a new web process, and one that dies before it has told WebKit its process id is
// outlived only once (below). While the process keeps ending, each reload waits longer than the last, and
// after a few ends in a row the windows wait for the user instead of starting more.
void GtkShell::on_web_process_ended(GtkWindowHandle& window, const char* how) {
  const auto decision = web_process_recovery_.on_ended(rules::WebProcessRecovery::Clock::now());
  window.parts().gone_because = how;
  if (decision.step == rules::WebProcessRecovery::Step::ReloadAfterPause) {
    page_reload_pause_ = decision.pause;
    page_reload_source_ = g_timeout_add(static_cast<guint>(decision.pause.count()), &GtkShell::reload_lost_pages, this);
  }
  if (!web_process_recovery_.given_up()) return;
  if (web_process_recovery_.reloads_on_its_own()) {
    std::fprintf(stderr, "desktop shell: the web process of the %s window %s; it ended %d times in a row, so the page waits for Reload\n",
                 window.label().c_str(), how, decision.ends_in_a_row);
  } else {
    std::fprintf(stderr, "desktop shell: the web process of the %s window %s; the page waits for Reload\n", window.label().c_str(), how);
  }
  window.show_lost_page_line();
}

gboolean GtkShell::reload_lost_pages(gpointer self_pointer) {
  auto* self = static_cast<GtkShell*>(self_pointer);
  self->page_reload_source_ = 0;
  self->web_process_recovery_.on_reloading();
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

// WebKit reads a new process's id from a socket the process writes to as it starts, and when the process
// ends before it has written it, WebKit ends the application: an error log, which GLib makes fatal once
// its handler returns. So the handler does not return: it runs the main loop from there on, and
// dictation, the owner socket and the windows go on. The launch WebKit was in never completes; the views
// it served are ended, so that Reload gives them a new process. GLib counts that log as still being
// handled, so a later one on this thread skips the handler and ends the application: once a process has
// failed to start, the pages reload only when the user asks.
void GtkShell::on_unnamed_domain_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self_pointer) {
  auto* self = static_cast<GtkShell*>(self_pointer);
  if (message && g_str_has_prefix(message, "readPIDFromPeer") && std::this_thread::get_id() == self->main_thread_) {
    self->outlive_failed_web_process_start(message);
  }
  g_log_default_handler(domain, level, message, nullptr);
}

void GtkShell::outlive_failed_web_process_start(const gchar* message) {
  std::fprintf(stderr, "desktop shell: a new web process ended before it had started (%s); the pages wait for Reload\n", message);
  if (page_reload_source_) g_source_remove(page_reload_source_);
  page_reload_source_ = 0;
  web_process_recovery_.on_start_failed();
  g_idle_add(&GtkShell::end_pages_of_the_failed_start, this);
  gtk_main();
  finish(exit_code_, restart_requested_);
}

gboolean GtkShell::end_pages_of_the_failed_start(gpointer self_pointer) {
  for (const auto& window : static_cast<GtkShell*>(self_pointer)->windows_now()) window->end_web_process();
  return G_SOURCE_REMOVE;
}

void GtkShell::on_page_loaded() { web_process_recovery_.on_loaded(rules::WebProcessRecovery::Clock::now()); }

void GtkShell::reload_lost_pages_for_user() {
  if (page_reload_source_) g_source_remove(page_reload_source_);
  page_reload_source_ = 0;
  web_process_recovery_.on_user_reload();
  std::fprintf(stderr, "desktop shell: Reload chosen; loading the pages again\n");
  for (const auto& window : windows_now()) {
    if (window->parts().page_gone) window->load_page_again();
  }
}

}  // namespace kestro::platform::gtk

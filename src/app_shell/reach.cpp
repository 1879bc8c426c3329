/*
 * Tells pages whether a tray host shows the icon, and routes a failed background start to a
 * desktop notification or, failing that, the main window.
 */
#include "app_shell/reach.hpp"

#include <string>
#include <utility>

#include "app/app_icon.hpp"
#include "app/desktop_app.hpp"
#include "app/diagnostics.hpp"
#include "app_shell/state.hpp"
#include "app_shell/window_policy.hpp"

namespace kestro::app_shell {
namespace {

constexpr const char* kStartFailedSummary = "Dictation couldn\u2019t start";

void show_main_window_for(app::AppHandle& app) {
  if (!show_main_window(app)) app::diagnostic_line("app shell: main window unavailable to show a failed start");
}

}  // namespace

Json tray_state_record(const app::AppHandle& app) { return Json{{"shown", tray_icon_shown(app)}}; }

void on_tray_connection_changed(app::AppHandle& app) {
  reconcile_runtime(app);
  follow_tray_host(app);
  // The record is sent only when it converts to compact text; otherwise no event goes out.
  if (auto payload = to_compact_form(tray_state_record(app))) (void)app.emit(kTrayStateEvent, std::move(*payload));
}

void tell_background_start_failure(app::AppHandle& app, std::string_view message) {
  if (tray_icon_shown(app)) return;
  // Waits for the notification server's answer, off the caller's thread.
  app.runtime().spawn(
      [&app, message = std::string(message)] {
        auto shell = app::shell_of(app);
        if (!shell) return;
        auto sent = shell->send_notification({kStartFailedSummary, message, app::kAppIconName});
        if (sent) return;
        app::diagnostic_line("app shell: failed start not notified: ", sent.error());
        // The window is shown through the main thread; a failure to schedule that call is reported
        // in its place.
        app::diagnose_failure("app shell: failed to schedule the main window: ",
                              app.run_on_main_thread([&app] { show_main_window_for(app); }));
      },
      "failed start notice");
}

}  // namespace kestro::app_shell

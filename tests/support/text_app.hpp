#pragma once
// Real applications that nobody here wrote, each with one focused text field that the test reads back:
// a GTK 3 and a GTK 4 entry, a Qt 5 line edit and a Tk text widget (tests/support/apps/text_app.py), a
// VTE terminal and xterm whose shells append what they read to a file byte for byte, and a Chromium
// textarea whose page reports its value on the console (tests/support/apps/textarea.html).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/desktop_session.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {

enum class TextAppKind { Gtk3Entry, Gtk4Entry, Qt5LineEdit, TkText, VteTerminal, XTerm, ChromiumTextarea };

std::string name_of(TextAppKind kind);

class TextApp {
 public:
  // Starts it on the session's display and waits until its field has the keyboard focus.
  TextApp(TextAppKind kind, const DesktopSession& session);
  ~TextApp();
  TextApp(const TextApp&) = delete;
  TextApp& operator=(const TextApp&) = delete;

  // Empty once its field has the focus; else what went wrong.
  const std::string& failure() const { return failure_; }
  // Asks the window manager to give its window the focus again (after another window took it); answers
  // whether it has it.
  bool take_focus();
  // Stops its process as a busy machine does, for as long as the test likes, and lets it go on.
  void stop_running();
  void go_on();
  // What the field holds now (UTF-8); a terminal's: what its shell has read.
  std::string text();
  // The GTK 3 entry's window: the key presses it got, in order, as "<key name> <modifier state>" ("l 4"
  // for Ctrl+L); empty for the others.
  std::vector<std::string> keys();
  // Waits until the field holds at least `bytes` bytes or `limit` passes; answers what it holds then.
  std::string wait_for_text(std::size_t bytes, std::chrono::milliseconds limit);

 private:
  bool wait_until_ready();

  TextAppKind kind_;
  TempDir dir_;
  std::string display_;
  std::string title_;
  std::unique_ptr<ChildProcess> process_;
  std::string failure_;
};

}  // namespace kestro::testing

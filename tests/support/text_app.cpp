/*
 * Launches one kind of real text-input program on the session's display as a child process, waits
 * for its own readiness signal and then has the window manager focus its window, found by title.
 * Reading back depends on the kind: terminals append what they read to the `typed` file, the
 * Chromium page logs its value in hex on stderr, and the others answer a `text` request on stdin
 * with a hex line on stdout. Pausing and resuming use SIGSTOP and SIGCONT.
 */
#include "support/text_app.hpp"

#include <signal.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "support/eventually.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

// A browser or a toolkit that starts on a busy machine.
constexpr auto kStartLimit = 120s;
// The leading quote is part of the mark because the console line quotes the page's string.
constexpr const char* kTextMark = "\"KESTRO_TEXT ";

std::filesystem::path apps_dir() { return std::filesystem::path(KESTRO_SOURCE_DIR) / "tests" / "support" / "apps"; }

// Two hex digits make one byte, so "4142" gives "AB"; a trailing odd digit is dropped, and a
// non-hex pair makes std::stoi throw.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// The value the page reported last, from Chromium's console lines ("... "KESTRO_TEXT 6162", source: ...").
std::string last_reported_text(const std::string& log) {
  // The last mark wins, so the newest report is read; with no closing quote the value runs to the
  // end of the log.
  const std::size_t mark = log.rfind(kTextMark);
  if (mark == std::string::npos) return {};
  const std::size_t start = mark + std::char_traits<char>::length(kTextMark);
  return from_hex(std::string_view(log).substr(start, log.find('"', start) - start));
}

bool is_terminal(TextAppKind kind) { return kind == TextAppKind::VteTerminal || kind == TextAppKind::XTerm; }

}  // namespace

std::string name_of(TextAppKind kind) {
  switch (kind) {
    case TextAppKind::Gtk3Entry: return "Gtk3Entry";
    case TextAppKind::Gtk4Entry: return "Gtk4Entry";
    case TextAppKind::Qt5LineEdit: return "Qt5LineEdit";
    case TextAppKind::TkText: return "TkText";
    case TextAppKind::VteTerminal: return "VteTerminal";
    case TextAppKind::XTerm: return "XTerm";
    case TextAppKind::ChromiumTextarea: return "ChromiumTextarea";
  }
  return "unknown";
}

TextApp::TextApp(TextAppKind kind, const DesktopSession& session) : kind_(kind), display_(session.display()) {
  std::map<std::string, std::string> env = session.env();
  // A UTF-8 locale lets the programs take multibyte input; xcb keeps Qt on X.
  env["LANG"] = "C.UTF-8";
  env["QT_QPA_PLATFORM"] = "xcb";
  const std::string typed = (dir_ / "typed").string();
  // The file exists and is empty from the start, so a terminal's text reads as empty until its
  // shell writes.
  write_file(typed, "");
  const std::string script = (apps_dir() / "text_app.py").string();
  // A title per kind lets `take_focus` find this window.
  title_ = "kestro-typing-" + name_of(kind);
  std::vector<std::string> argv;
  switch (kind) {
    case TextAppKind::Gtk3Entry: argv = {"/usr/bin/python3", script, "gtk3", title_}; break;
    case TextAppKind::Gtk4Entry: argv = {"/usr/bin/python3", script, "gtk4", title_}; break;
    case TextAppKind::Qt5LineEdit: argv = {"/usr/bin/python3", script, "qt5", title_}; break;
    case TextAppKind::TkText: argv = {"/usr/bin/python3", script, "tk", title_}; break;
    case TextAppKind::VteTerminal: argv = {"/usr/bin/python3", script, "vte", title_, typed}; break;
    // In the shell script `$0` is the `typed` path given after it; `typed.ready` appears only once
    // raw mode is set, and that is what `wait_until_ready` waits for.
    case TextAppKind::XTerm:
      // Raw, so that the terminal's line discipline passes every byte on as it came.
      argv = {"/usr/bin/xterm", "-u8", "-T", title_, "-e", "/bin/sh", "-c",
              R"(stty raw -echo && : >"$0.ready" && exec cat >>"$0")", typed};
      break;
    case TextAppKind::ChromiumTextarea:
      title_ = "kestro-typing-chromium";  // the page's own
      argv = {"/usr/bin/chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu",
              "--disable-breakpad", "--password-store=basic", "--user-data-dir=" + (dir_ / "profile").string(),
              "--enable-logging=stderr", "--v=0", "--app=file://" + (apps_dir() / "textarea.html").string()};
      break;
  }
  process_ = std::make_unique<ChildProcess>(argv, env);
  // The message keeps the child's stderr for diagnosis.
  if (!wait_until_ready()) failure_ = name_of(kind) + " did not get the focus: " + process_->error_output();
}

TextApp::~TextApp() {
  go_on();  // a stopped process would not end before the grace runs out
  if (process_) process_->stop(std::chrono::seconds(5));
}

bool TextApp::wait_until_ready() {
  // Each kind signals readiness its own way; only then is its window asked for the focus.
  switch (kind_) {
    case TextAppKind::XTerm:
      if (!eventually([&] { return std::filesystem::exists(dir_ / "typed.ready"); }, kStartLimit)) return false;
      break;
    case TextAppKind::ChromiumTextarea:
      if (!eventually([&] { return process_->error_output().find("\"KESTRO_READY\"") != std::string::npos; },
                      kStartLimit)) {
        return false;
      }
      break;
    default:
      if (process_->read_line() != "ready") return false;  // said once its field has the focus
  }
  return take_focus();
}

void TextApp::stop_running() {
  if (process_ && process_->started()) ::kill(process_->pid(), SIGSTOP);
}

void TextApp::go_on() {
  if (process_ && process_->started()) ::kill(process_->pid(), SIGCONT);
}

bool TextApp::take_focus() {
  XProbe probe(display_);
  // Each poll looks the window up by title and, when it is not active, activates it and checks
  // again on the next poll, so success means it really became the active window.
  return eventually([&] {
    const auto window = probe.find_window(title_);
    if (!window) return false;
    if (probe.active_window() == *window) return true;
    probe.activate(*window);
    return false;
  }, kStartLimit);
}

std::string TextApp::text() {
  if (is_terminal(kind_)) return read_file(dir_ / "typed");
  if (kind_ == TextAppKind::ChromiumTextarea) return last_reported_text(process_->error_output());
  // A failed request or a reply not starting with "text " counts as empty.
  if (!process_->write_input("text\n")) return {};
  const std::string line = process_->read_line();
  return line.starts_with("text ") ? from_hex(std::string_view(line).substr(5)) : std::string();
}

std::vector<std::string> TextApp::keys() {
  // Only the GTK 3 entry reports keys; the decoded reply holds one key per line.
  if (kind_ != TextAppKind::Gtk3Entry || !process_->write_input("keys\n")) return {};
  const std::string line = process_->read_line();
  if (!line.starts_with("keys ")) return {};
  std::vector<std::string> keys;
  std::istringstream lines(from_hex(std::string_view(line).substr(5)));
  for (std::string key; std::getline(lines, key);) keys.push_back(key);
  return keys;
}

// The last text read is returned even when the limit passes first.
std::string TextApp::wait_for_text(std::size_t bytes, std::chrono::milliseconds limit) {
  std::string held;
  eventually([&] {
    held = text();
    return held.size() >= bytes;
  }, limit);
  return held;
}

}  // namespace kestro::testing

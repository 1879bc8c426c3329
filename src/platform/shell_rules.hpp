#pragma once
// The shell's decisions that need no display: which URLs the opener accepts, which documents belong to
// the application's origin, where a navigation may go, how an asset request maps to the table, which
// arguments are deep links, where a window's buttons go, and the window registry's lookups and refusals.
// Header-only, so that the shell's backend module and the tests share one copy of each rule without
// linking the core.

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace kestro::platform::rules {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `*` matches any run of characters (none included); every other character matches itself.
inline bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The scheme of an absolute URL (letters, digits, "+", "-", "." after a first letter, then ":"), in
// lower case; empty when there is none.
inline std::string url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return ascii_lower(url.substr(0, colon));
}

// A URL the opener may hand to the system: no white space or control characters anywhere (so it stays
// one argument with one meaning), a scheme, and a pattern that matches it with the scheme in lower case.
inline bool opener_allows(std::span<const std::string> patterns, std::string_view url) {
  if (url.empty()) return false;
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  const std::string scheme = url_scheme(url);
  if (scheme.empty()) return false;
  const std::string normalised = scheme + std::string(url.substr(scheme.size()));
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, normalised); });
}

// A document of the application's own origin: "kestro-app://localhost" followed by "/" (and anything),
// "?", "#" or nothing. "kestro-app://localhost.example/" and "kestro-app://localhost:1/" are not.
inline bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The asset path that a request of the application's scheme asks for: the path of
// "kestro-app://localhost<path>" with query and fragment dropped, "/" meaning "/index.html". None for
// another scheme or host. The path is taken as written (no percent-decoding), so it names a table entry
// exactly or nothing.
inline std::optional<std::string> asset_request_path(std::string_view uri) {
  if (!is_app_origin(uri)) return std::nullopt;
  std::string_view path = uri.substr(kAppOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return std::string("/index.html");
  return std::string(path);
}

// The content type of an embedded file, by the extension of its name.
inline std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr std::array<Type, 12> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = ascii_lower(name.substr(dot));
    for (const auto& t : kTypes) {
      if (t.extension == extension) return t.type;
    }
  }
  return "application/octet-stream";
}

// The deep links among a start's arguments (the program name first, never a link): every argument whose
// scheme is the application's own, in order.
inline std::vector<std::string> deep_link_arguments(std::span<const std::string> arguments) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (url_scheme(arguments[i]) == kDeepLinkScheme) urls.push_back(arguments[i]);
  }
  return urls;
}

// ---- The window buttons of a window that draws its own title bar ----

// GTK's own layout, which a desktop that sets none has: the buttons at the right.
inline constexpr std::string_view kDefaultDecorationLayout = "menu:minimize,maximize,close";

enum class WindowButtonsSide { Left, Right };

// Where a window's buttons go and in which order: `header_layout` is a decoration layout that holds only
// the buttons the window has, all of them on `side`.
struct WindowButtonsLayout {
  WindowButtonsSide side = WindowButtonsSide::Right;
  std::string header_layout;
  bool operator==(const WindowButtonsLayout&) const = default;
};

inline std::string_view window_buttons_side_name(WindowButtonsSide side) {
  return side == WindowButtonsSide::Left ? "left" : "right";
}

namespace detail {

inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The window's buttons among the comma-separated names of one side, each once, in their order.
inline std::vector<std::string> window_buttons_among(std::string_view names, bool resizable,
                                                     std::vector<std::string>& seen) {
  std::vector<std::string> buttons;
  while (true) {
    const auto comma = names.find(',');
    const std::string name(trimmed(names.substr(0, comma)));
    const bool ours = name == "close" || name == "minimize" || (name == "maximize" && resizable);
    if (ours && std::find(seen.begin(), seen.end(), name) == seen.end()) {
      seen.push_back(name);
      buttons.push_back(name);
    }
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return buttons;
}

inline std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

}  // namespace detail

// The desktop's decoration layout ("close,minimize:" puts them at the left; names before the colon go to
// the left, those after it to the right) narrowed to the window's own buttons: close, minimise, and
// maximise when the window can be resized; the window menu, icon and application menu and names GTK does
// not know are left out. A window without a frame keeps its buttons together in one corner, the page
// keeping that corner free: a layout that splits them puts them all on the close button's side. One
// that names none of them gives GTK's own, so the window never lacks its close button.
inline WindowButtonsLayout window_buttons_layout(std::string_view desktop_layout, bool resizable) {
  const auto colon = desktop_layout.find(':');
  std::vector<std::string> seen;
  auto left = detail::window_buttons_among(desktop_layout.substr(0, colon), resizable, seen);
  auto right = colon == std::string_view::npos ? std::vector<std::string>{}
                                               : detail::window_buttons_among(desktop_layout.substr(colon + 1), resizable, seen);
  if (left.empty() && right.empty()) return window_buttons_layout(kDefaultDecorationLayout, resizable);
  const bool close_at_left = std::find(left.begin(), left.end(), "close") != left.end();
  const bool on_left = right.empty() || (!left.empty() && close_at_left);
  left.insert(left.end(), right.begin(), right.end());
  if (on_left) return {WindowButtonsSide::Left, detail::joined(left) + ":"};
  return {WindowButtonsSide::Right, ":" + detail::joined(left)};
}

// ---- The window registry (label -> window), as every shell keeps it ----

inline constexpr const char* kMainLoopEnded = "the main loop has ended";

inline std::string window_off_main_thread(const std::string& label) {
  return "create window " + label + ": not on the main thread";
}

inline std::string window_label_taken(const std::string& label) {
  return "a window with the label " + label + " exists";
}

template <class Window>
std::shared_ptr<ShellWindow> window_named(const std::map<std::string, std::shared_ptr<Window>>& windows,
                                          std::string_view label) {
  auto found = windows.find(std::string(label));
  if (found == windows.end()) return nullptr;
  return found->second;
}

// In label order.
template <class Window>
std::vector<std::string> window_labels_of(const std::map<std::string, std::shared_ptr<Window>>& windows) {
  std::vector<std::string> labels;
  labels.reserve(windows.size());
  for (const auto& [label, window] : windows) labels.push_back(label);
  return labels;
}

}  // namespace kestro::platform::rules

/*
 * Turns `kestro:` URLs into deep links and hands each to the matching route. `parse_deep_link`
 * runs its checks in the order of `DeepLinkParseError` and stops at the first failure. Only then
 * does it compare the URL with the text `canonical_url` rebuilds. `setup` stores the routes as
 * shared state that `open_later_start` needs. Without that state, later starts fail. URLs given at
 * launch are dispatched at once, while those of later starts are posted to the main thread.
 */
#include "deep_link/deep_link.hpp"

#include <array>
#include <cstdio>
#include <memory>

#include "app/desktop_app.hpp"
#include "app/panic_payload.hpp"
#include "platform/shell.hpp"

namespace kestro::deep_link {
namespace {

// The only two authorities accepted; `parse_deep_link` refuses any other host as UnknownAuthority
// before `key_of` runs.
constexpr std::string_view kSetupHost = "setup";
constexpr std::string_view kSettingsHost = "settings";

struct SetupKey {
  std::string_view key;
  std::uint8_t step;
};

// Searched front to back by key; no key maps to step 6, so that step can never be reached through
// a link.
constexpr std::array<SetupKey, 8> kSetupKeys = {{
    {"welcome", 1},
    {"language", 2},
    {"model", 3},
    {"after-dictation", 4},
    {"smart-turn", 5},
    {"permissions", 7},
    {"shortcut", 8},
    {"all-set", 9},
}};

// Flushed after every line so each refusal or routing failure shows up at once, even if the
// process stops soon after.
void print_line(const std::string& line) {
  std::fprintf(stderr, "deep link: %s\n", line.c_str());
  std::fflush(stderr);
}

// Runs only for hosts `parse_deep_link` has already limited to the two known ones, so any host
// other than setup is treated as settings. A key that the table or `settings_tab_named` does not
// know becomes UnknownScreenKey.
std::expected<DeepLink, DeepLinkParseError> key_of(std::string_view host, std::string_view key) {
  if (host == kSetupHost) {
    for (const auto& entry : kSetupKeys) {
      if (entry.key == key) return SetupStep{entry.step};
    }
    return std::unexpected(DeepLinkParseError::UnknownScreenKey);
  }
  if (auto tab = settings::settings_tab_named(key)) return *tab;
  return std::unexpected(DeepLinkParseError::UnknownScreenKey);
}

// An unset route gives a default `Status`, the same value `open_later_start` returns as success,
// so nothing is printed for it. A failing route prints one line naming the URL and does not stop
// the URLs after it.
void route(app::AppHandle& app, const Routes& routes, const DeepLink& link, const std::string& url_text) {
  if (const auto* step = std::get_if<SetupStep>(&link)) {
    auto opened = routes.open_setup_step ? routes.open_setup_step(app, step->number) : Status{};
    if (!opened) print_line("setup route failed for " + url_text + ": " + opened.error());
    return;
  }
  const auto tab = std::get<settings::SettingsTab>(link);
  auto opened = routes.open_settings_window_at ? routes.open_settings_window_at(app, tab) : Status{};
  if (!opened) print_line("settings route failed for " + url_text + ": " + opened.error());
}

}  // namespace

std::string_view message(DeepLinkParseError error) {
  switch (error) {
    case DeepLinkParseError::WrongScheme: return "wrong scheme";
    case DeepLinkParseError::QueryOrFragment: return "query strings and fragments are not accepted";
    case DeepLinkParseError::UserinfoOrPort: return "authority includes userinfo or port";
    case DeepLinkParseError::MissingAuthority: return "missing authority";
    case DeepLinkParseError::MissingScreenKey: return "missing screen key";
    case DeepLinkParseError::ExtraPathSegment: return "extra path segment";
    case DeepLinkParseError::UnknownAuthority: return "unknown authority";
    case DeepLinkParseError::UnknownScreenKey: return "unknown screen key";
    case DeepLinkParseError::NonCanonical: return "non-canonical deep-link form";
  }
  return "unknown";
}

std::string canonical_url(std::string_view host, std::string_view key) {
  return std::string(platform::kDeepLinkScheme) + "://" + std::string(host) + "/" + std::string(key);
}

// Canonical form is checked last, so a URL with an unknown key reports UnknownScreenKey even when
// its text is not canonical either.
std::expected<DeepLink, DeepLinkParseError> parse_deep_link(const app::Url& url) {
  using enum DeepLinkParseError;
  if (url.scheme != platform::kDeepLinkScheme) return std::unexpected(WrongScheme);
  if (url.query || url.fragment) return std::unexpected(QueryOrFragment);
  if (!url.username.empty() || !url.password.empty() || url.port) return std::unexpected(UserinfoOrPort);
  // "kestro:///welcome" has an empty host: no authority either.
  if (!url.host || url.host->empty()) return std::unexpected(MissingAuthority);
  if (url.opaque_path || url.path.empty() || url.path.front().empty()) return std::unexpected(MissingScreenKey);
  if (url.path.size() > 1) return std::unexpected(ExtraPathSegment);
  const std::string& host = *url.host;
  if (host != kSetupHost && host != kSettingsHost) return std::unexpected(UnknownAuthority);
  const std::string& key = url.path.front();
  auto link = key_of(host, key);
  // Passes the lookup's own error (UnknownScreenKey) through unchanged.
  if (!link) return link;
  if (url.href() != canonical_url(host, key)) return std::unexpected(NonCanonical);
  return link;
}

void dispatch_urls(app::AppHandle& app, const Routes& routes, const std::vector<app::Url>& urls) {
  for (const auto& url : urls) {
    // Only the serialisation is ever printed: it is ASCII without control characters.
    const std::string text = url.href();
    auto link = parse_deep_link(url);
    if (!link) {
      print_line("ignored " + text + ": " + std::string(message(link.error())));
      continue;
    }
    route(app, routes, *link, text);
  }
}

// All or nothing: the first text that is not a URL ends the loop with that text's error, and
// nothing is returned for the texts before it.
Result<std::vector<app::Url>> parse_urls(const std::vector<std::string>& texts) {
  std::vector<app::Url> urls;
  urls.reserve(texts.size());
  for (const auto& text : texts) {
    auto url = app::parse_url(text);
    if (!url) return fail(url.error());
    urls.push_back(std::move(*url));
  }
  return urls;
}

namespace {

// The routes that `setup` was given, for the links of later starts.
struct RegisteredRoutes {
  std::shared_ptr<const Routes> routes;
};

}  // namespace

// The registration check runs first, so a login item's start still fails before `setup` has run.
// After that it succeeds without reading its links. The posted task shares ownership of the routes
// and owns the parsed URLs. It catches every exception, so a throwing route becomes one printed
// line rather than escaping the main loop.
Status open_later_start(app::AppHandle& app, LaterStart start) {
  auto registered = app.try_state<RegisteredRoutes>();
  if (!registered) return fail("deep links are not set up");
  if (start.login_item) return {};
  auto urls = parse_urls(start.links);
  if (!urls) return fail(urls.error());
  // In order with every other later start, whichever way it came.
  return app.run_on_main_thread([&app, routes = registered->routes, urls = std::move(*urls)] {
    try {
      if (!urls.empty()) {
        dispatch_urls(app, *routes, urls);
      } else if (routes->bring_forward) {
        routes->bring_forward(app);
      }
    } catch (...) {
      print_line("failed to handle new URLs: " + app::panic_payload_message(std::current_exception()));
    }
  });
}

// With no desktop shell the routes are never registered, and every later `open_later_start` fails.
// Registration comes before the launch URLs are dispatched. A parse failure is folded into
// `launched`, so it prints the same single "failed to read current URLs" line.
void setup(app::AppHandle& app, Routes routes) {
  auto shell = app::shell_of(app);
  if (!shell) {
    print_line("failed to read current URLs: no desktop shell");
    return;
  }
  auto shared_routes = std::make_shared<const Routes>(std::move(routes));
  app.manage(std::make_shared<RegisteredRoutes>(RegisteredRoutes{shared_routes}));

  auto launched = shell->launch_urls();
  if (launched) {
    auto urls = parse_urls(*launched);
    if (!urls) launched = std::unexpected(urls.error());
    if (urls && !urls->empty()) dispatch_urls(app, *shared_routes, *urls);
  }
  if (!launched) print_line("failed to read current URLs: " + launched.error());
}

}  // namespace kestro::deep_link

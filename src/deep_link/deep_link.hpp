#pragma once
// Deep links: `kestro://setup/<key>` opens one step of the setup assistant in the main window,
// `kestro://settings/<key>` the settings window on one tab. Only the one canonical form of each is
// accepted; anything else is ignored with one line on standard error ("deep link: ..."). Links arrive
// with the start (our own arguments) and with later starts, which reach the running application through
// the single-instance guard or the settings owner's channel: one route for both (`open_later_start`).

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "app/result.hpp"
#include "app/url.hpp"
#include "settings/window.hpp"

namespace kestro::deep_link {

// Why a URL was refused, in the order the checks run.
enum class DeepLinkParseError : std::uint8_t {
  WrongScheme,
  QueryOrFragment,
  UserinfoOrPort,
  MissingAuthority,
  MissingScreenKey,
  ExtraPathSegment,
  UnknownAuthority,
  UnknownScreenKey,
  NonCanonical,
};

// "wrong scheme", "query strings and fragments are not accepted", ...
std::string_view message(DeepLinkParseError error);

// A step of the setup assistant by its number (welcome 1 ... all set 9).
struct SetupStep {
  std::uint8_t number = 0;
  bool operator==(const SetupStep&) const = default;
};
using DeepLink = std::variant<SetupStep, settings::SettingsTab>;

// "kestro://<host>/<key>".
std::string canonical_url(std::string_view host, std::string_view key);

std::expected<DeepLink, DeepLinkParseError> parse_deep_link(const app::Url& url);

// Where links lead. Both post their window work to the main thread and return at once. `bring_forward`
// is where a later start without a link leads, on the main thread.
struct Routes {
  std::function<Status(app::AppHandle& app, std::uint8_t step)> open_setup_step;
  std::function<Status(app::AppHandle& app, settings::SettingsTab tab)> open_settings_window_at;
  std::function<void(app::AppHandle& app)> bring_forward;
};

// Parses and routes each URL in order; one URL's failure does not affect the others.
void dispatch_urls(app::AppHandle& app, const Routes& routes, const std::vector<app::Url>& urls);

// The URLs of a list of texts; fails when any text is not a URL.
Result<std::vector<app::Url>> parse_urls(const std::vector<std::string>& texts);

// Keeps the routes for later starts, then dispatches the URLs the application was started with. Never
// fails to its caller.
void setup(app::AppHandle& app, Routes routes);

// A later start of the application, whichever way it reached the running one: through the single-instance
// guard, or through the settings owner's channel when it could not find the guard's folder.
struct LaterStart {
  std::vector<std::string> links;  // its `kestro:` links, in order
  bool login_item = false;         // started by the login item
};

// What a later start asks for: its links are followed; without one, a window comes forward (the
// `bring_forward` route); a login item's start asks for nothing. On the main thread, in the order the
// starts arrived. Fails when `setup` has not run, when a text is not a URL, or when the main loop has ended.
Status open_later_start(app::AppHandle& app, LaterStart start);

}  // namespace kestro::deep_link

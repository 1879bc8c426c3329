/*
 * Turns the compiled feed address into an updater component and runs one check with it, recording
 * each outcome as the updater phase. The address is validated before the self-update facility is
 * consulted. run_check maps a null component to not-configured, any failure to the error phase, no
 * offer to up-to-date and an offer to available.
 */
#include "updater/check.hpp"

#include <cstdio>

#include "model_download/selection.hpp"
#include "updater/feed_address.hpp"

namespace kestro::updater {
namespace {

constexpr std::string_view kCodeHostingDomain = "github.com";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The rules run in this order and the first one broken is the error: a parseable address, HTTPS, a
// path under /update/, all three template variables, neither the code-hosting domain nor the text
// token, and last the product host.
Result<FeedAddress> validate_endpoint(std::string_view trimmed, std::string_view product_host) {
  auto address = parse_feed_address(trimmed);
  if (!address) return fail("invalid update endpoint", address.error());
  if (address->scheme != "https") return fail("update endpoint must use HTTPS");
  if (address->path.size() < 8 || !address->path.starts_with("/update/")) {
    return fail("update endpoint must use the public /update path");
  }
  if (!contains(trimmed, "{{target}}") || !contains(trimmed, "{{arch}}") || !contains(trimmed, "{{current_version}}")) {
    return fail("update endpoint is missing the updater template variables {{target}}, {{arch}} and {{current_version}}");
  }
  // Both are substring tests over the whole trimmed text, so a path such as
  // /update/tokens/{{target}} is refused too.
  if (contains(trimmed, kCodeHostingDomain) || contains(trimmed, "token")) {
    return fail("update endpoint must not point at the code-hosting service or contain credentials");
  }
  if (address->host != product_host) return fail("prod update endpoint must use " + std::string(product_host));
  return address;
}

}  // namespace

Result<std::unique_ptr<platform::Updater>> build_updater(const UpdaterConfig& config, platform::SelfUpdate* facility) {
  const std::string_view trimmed = model_download::trim_white_space(config.endpoint);
  // An endpoint that is empty after trimming succeeds with a null component. This test comes
  // before the facility check, so a build with no feed needs no self-update facility.
  if (trimmed.empty()) return std::unique_ptr<platform::Updater>();
  auto address = validate_endpoint(trimmed, config.product_host);
  KESTRO_TRY(address);
  if (!facility) return fail("build updater", "the self-update facility is not installed");
  auto builder = facility->updater_builder();
  if (!builder) return fail("build updater", builder.error());
  if (auto set = (*builder)->set_endpoints({address->href}); !set) {
    return fail("configure updater endpoints", set.error());
  }
  auto updater = (*builder)->build();
  if (!updater) return fail("build updater", updater.error());
  return std::move(*updater);
}

Result<std::unique_ptr<platform::Updater>> build_updater(app::AppHandle& app) {
  auto facility = app.try_state<platform::SelfUpdate>();
  return build_updater(updater_config(app), facility.get());
}

Result<UpdateCheck> run_check(app::AppHandle& app) {
  using P = UpdaterPhase;
  // While another check runs or a later phase holds the state, the caller gets the current state
  // and the phase is left untouched.
  if (!try_begin_check(runtime_state(app))) return current_state(app);
  notify_current_state(app);
  auto updater = build_updater(app);
  if (!updater) {
    std::string text = wrap_error("update check failed", updater.error());
    replace_phase(app, P{P::Error{text}});
    return fail(std::move(text));
  }
  if (!*updater) return replace_phase(app, P{P::NotConfigured{}});
  auto offered = (*updater)->check();
  // The component is released before the outcome is recorded.
  updater->reset();
  if (!offered) {
    std::string text = wrap_error("update check failed", offered.error());
    replace_phase(app, P{P::Error{text}});
    return fail(std::move(text));
  }
  if (!*offered) return replace_phase(app, P{P::UpToDate{}});
  std::fprintf(stderr, "update available: %s\n", (*offered)->version.c_str());
  std::fflush(stderr);
  return replace_phase(app, P{P::Available{std::move(**offered)}});
}

}  // namespace kestro::updater

#pragma once
// The updater's compiled settings, in one object: the feed address template, the update server's host
// and the public key that every downloaded update must be signed with. The desktop start-up registers
// `built_in_updater_config()` with the application configuration's public key; tests register their own
// on the application handle (loopback feed, test CA, a key they generated, short limits).

#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "platform/update_component.hpp"

namespace kestro::updater {

// The feed path every address must keep: the template variables stay in the text and are filled in by
// the updater component when it asks.
inline constexpr const char* kFeedPathTemplate = "/update/v1/stable/{{target}}/{{arch}}/{{current_version}}";

struct UpdaterConfig {
  // The feed address; empty means that no feed is configured ("not-configured").
  std::string endpoint;
  // The only host the feed address may name.
  std::string product_host;
  // Base64 of the Minisign public key file (152 characters).
  std::string pubkey;
  // Certificates that update requests trust in place of the system's store (tests only).
  std::optional<std::string> trusted_ca_pem;
  platform::UpdateLimits limits;
};

// The build's settings KESTRO_UPDATE_ENDPOINT and KESTRO_UPDATE_HOST; no public key (the application
// configuration holds it).
const UpdaterConfig& built_in_updater_config();

// The configuration registered on `app`, else the built-in one.
UpdaterConfig updater_config(const app::AppHandle& app);

// The self-update facility's options for this process: the configuration's key, trust and limits, the
// running version, the bundle folder of the running executable and the original arguments.
platform::SelfUpdateOptions self_update_options(const UpdaterConfig& config, std::vector<std::string> arguments);

// Start-up: registers `config` and the self-update facility over the backend module configured from it,
// and returns the facility.
std::shared_ptr<platform::SelfUpdate> install_self_update(app::AppHandle& app, const UpdaterConfig& config,
                                                          std::vector<std::string> arguments);

}  // namespace kestro::updater

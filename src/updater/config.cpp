#include "updater/config.hpp"

#include "updater/phase.hpp"

#ifndef KESTRO_UPDATE_ENDPOINT
#define KESTRO_UPDATE_ENDPOINT ""
#endif
#ifndef KESTRO_UPDATE_HOST
#define KESTRO_UPDATE_HOST ""
#endif
#ifndef KESTRO_UPDATE_PUBKEY
#define KESTRO_UPDATE_PUBKEY ""
#endif

namespace kestro::updater {

const UpdaterConfig& built_in_updater_config() {
  static const UpdaterConfig config{KESTRO_UPDATE_ENDPOINT, KESTRO_UPDATE_HOST, KESTRO_UPDATE_PUBKEY, std::nullopt,
                                    platform::UpdateLimits{}};
  return config;
}

UpdaterConfig updater_config(const app::AppHandle& app) {
  if (auto registered = app.try_state<UpdaterConfig>()) return *registered;
  return built_in_updater_config();
}

platform::SelfUpdateOptions self_update_options(const UpdaterConfig& config, std::vector<std::string> arguments) {
  platform::SelfUpdateOptions options;
  options.pubkey = config.pubkey;
  options.current_version = current_version();
  options.trusted_ca_pem = config.trusted_ca_pem;
  options.limits = config.limits;
  options.bundle_dir = platform::running_executable_dir().value_or(std::filesystem::path());
  options.arguments = std::move(arguments);
  return options;
}

void install_self_update(app::AppHandle& app, const UpdaterConfig& config, std::vector<std::string> arguments) {
  app.manage<platform::SelfUpdate>(platform::linux_self_update(self_update_options(config, std::move(arguments))));
}

}  // namespace kestro::updater

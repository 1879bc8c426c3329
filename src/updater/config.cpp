#include "updater/config.hpp"

#include "app/paths.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "updater/phase.hpp"

#ifndef KESTRO_UPDATE_ENDPOINT
#define KESTRO_UPDATE_ENDPOINT ""
#endif
#ifndef KESTRO_UPDATE_HOST
#define KESTRO_UPDATE_HOST ""
#endif

namespace kestro::updater {

const UpdaterConfig& built_in_updater_config() {
  static const UpdaterConfig config{KESTRO_UPDATE_ENDPOINT, KESTRO_UPDATE_HOST, "", std::nullopt,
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
  // Captured now: after an install swaps the bundle folders, /proc/self/exe names the old one.
  if (auto executable = platform::current_executable()) options.bundle_dir = executable->parent_path();
  options.arguments = std::move(arguments);
  // The user's cache: an archive may be hundreds of megabytes, which a memory-backed folder for
  // temporary files would hold in memory.
  if (auto cache = app::default_cache_dir()) options.download_dir = *cache;
  return options;
}

std::shared_ptr<platform::SelfUpdate> install_self_update(app::AppHandle& app, const UpdaterConfig& config,
                                                          std::vector<std::string> arguments) {
  auto facility = platform::linux_self_update(self_update_options(config, std::move(arguments)));
  app.manage<platform::SelfUpdate>(facility);
  app.manage(std::make_shared<UpdaterConfig>(config));
  return facility;
}

}  // namespace kestro::updater

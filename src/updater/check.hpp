#pragma once
// The update check: the compiled feed address is validated and handed to the updater component, which
// asks the feed; the phase moves from checking to available, up-to-date, not-configured or error.

#include <memory>

#include "app/app_handle.hpp"
#include "app/result.hpp"
#include "platform/update_component.hpp"
#include "updater/config.hpp"
#include "updater/phase.hpp"

namespace kestro::updater {

// The feed address's rules, in order, then the component built with the one validated address. A null
// instance means that no feed is configured.
Result<std::unique_ptr<platform::Updater>> build_updater(const UpdaterConfig& config, platform::SelfUpdate* facility);
// With the registered configuration and self-update facility.
Result<std::unique_ptr<platform::Updater>> build_updater(app::AppHandle& app);

// One check; a second caller while a check runs (or an update is available, downloading, staged,
// installing or waiting for its restart) gets the current state at once. Blocks for the network; runs
// on the task runtime.
Result<UpdateCheck> run_check(app::AppHandle& app);

}  // namespace kestro::updater

#pragma once
// The bodies of the five update commands. `check_for_updates`, `download_update` and `install_update`
// block for the network and run as tasks; `restart_to_update` and `updater_status` run on the main
// thread. A successful install asks for the restart and sends no answer: the caller must not answer.

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/result.hpp"

namespace kestro::updater::commands {

// Each answers an `UpdateCheck` in its declared member order.
Result<OrderedJson> check_for_updates(app::AppHandle& app);
Result<OrderedJson> download_update(app::AppHandle& app);
OrderedJson updater_status(app::AppHandle& app);

// Success: the restart has been asked for, and nothing is to be answered.
Status install_update(app::AppHandle& app);
Status restart_to_update(app::AppHandle& app);

}  // namespace kestro::updater::commands

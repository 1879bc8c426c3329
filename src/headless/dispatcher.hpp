#pragma once
// The headless host's command dispatcher: resolves and creates the host's directories, forwards the
// shared-state commands to a running settings owner, and runs everything else (and shared-state commands
// when no owner runs, under the owner lock) in this process.

#include "app/json.hpp"
#include "app/paths.hpp"
#include "app/task_runtime.hpp"
#include "headless/host.hpp"
#include "settings_sync/records.hpp"

namespace kestro::headless {

Outcome handle(const settings_sync::NativeRequest& request, app::TaskRuntime& runtime,
               const app::EnvLookup& env = app::process_env,
               const model_download::DownloadSources& downloads = model_download::built_in_download_sources());

// The result encoder of the host's own records; objects list their members in byte order.
Result<Json> to_value(const OrderedJson& record);

}  // namespace kestro::headless

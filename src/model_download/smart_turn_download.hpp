#pragma once
// The download of the Smart Turn end-of-turn model: the catalogue's "smartTurn" asset, checked against the
// compiled identity and pin, into the store's Smart Turn directory with its install record. One runs at
// a time per process, guarded by a flag; a failure is kept as the last Smart Turn failure.

#include <vector>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "model_download/download_environment.hpp"
#include "model_download/events.hpp"

namespace kestro::model_download {

DownloadResult<void> run_smart_turn_download(DownloadEnvironment& env, DownloadEventSink& sink);

Status download_smart_turn_model_with(DownloadEnvironment& env, DownloadEventSink& sink);
Result<std::vector<Json>> download_smart_turn_headless_with(DownloadEnvironment& env);

Status download_smart_turn_model(app::AppHandle& app);
Result<std::vector<Json>> download_smart_turn_headless(const DownloadSources& sources);

}  // namespace kestro::model_download

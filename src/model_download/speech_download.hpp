#pragma once
// The download of one speech model, from its id to an installed model with its install record, announced
// through the download events. One speech download runs at a time per process. The fetched catalogue may
// move where files come from; the files and the install record are always the compiled entry's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "model_download/download_environment.hpp"
#include "model_download/events.hpp"
#include "model_download/manifest.hpp"

namespace kestro::model_download {

inline constexpr const char* kDefaultSpeechModelId = "parakeet-tdt-0.6b-v3-int8";

// The entry to install for a listed one: it must pass the pin checks and list exactly the pinned roles of
// its id, each once; the result is the compiled entry with the listed addresses.
DownloadResult<ModelEntry> installable_speech_entry(const CatalogueRules& catalogue, const ModelEntry& listed);

// The shared body of both entry points.
DownloadResult<void> run_download(DownloadEnvironment& env, DownloadEventSink& sink, std::uint64_t token,
                                  const std::string& model_id);

// Desktop semantics on any sink: a refusal re-announces the running download first.
Status download_model_with(DownloadEnvironment& env, DownloadEventSink& sink, const std::optional<std::string>& model_id);
// Headless semantics: the events of a successful download, in order.
Result<std::vector<Json>> download_model_headless_with(DownloadEnvironment& env,
                                                       const std::optional<std::string>& model_id);

Status download_model(app::AppHandle& app, const std::optional<std::string>& model_id);
Result<std::vector<Json>> download_model_headless(const DownloadSources& sources,
                                                  const std::optional<std::string>& model_id);

}  // namespace kestro::model_download

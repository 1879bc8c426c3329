#pragma once
// The bodies of the nine model commands of the web pages. Each answers a JSON value for the page (null
// for the commands that return nothing) or an error text that the page receives unchanged. The `_in`
// forms take the root and download state they work on; the others use the process's.

#include <filesystem>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "model_download/registry.hpp"

namespace kestro::model_download::commands {

Result<OrderedJson> model_status(app::AppHandle& app);
Result<OrderedJson> download_model(app::AppHandle& app, const std::optional<std::string>& model_id);
Result<OrderedJson> remove_model(app::AppHandle& app, const std::string& model_id);
Result<OrderedJson> cancel_model_download(app::AppHandle& app);
Result<OrderedJson> show_models_folder(app::AppHandle& app);
Result<OrderedJson> smart_turn_model_status(app::AppHandle& app);
Result<OrderedJson> download_smart_turn_model(app::AppHandle& app);
Result<OrderedJson> remove_smart_turn_model(app::AppHandle& app);
Result<OrderedJson> cancel_smart_turn_model_download(app::AppHandle& app);

// Deletes the model, repairs the stored speech model choice, and answers the speech model status.
Result<OrderedJson> remove_model_in(app::AppHandle& app, const std::optional<std::filesystem::path>& root,
                                    DownloadState& state, const std::string& model_id);
void cancel_model_download_in(DownloadState& state);
void cancel_smart_turn_model_download_in(DownloadState& state);

// The headless host's cancel commands, which run in a process of their own: they ask the downloads of
// every other process over the models root `root` to stop, running or waiting ("cancel model download: "
// or "cancel smart turn model download: " when the request cannot be written).
Status cancel_model_downloads_elsewhere(const std::optional<std::filesystem::path>& root);
Status cancel_smart_turn_model_downloads_elsewhere(const std::optional<std::filesystem::path>& root);

}  // namespace kestro::model_download::commands

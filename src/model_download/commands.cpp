/*
 * Turns the model download operations into command answers. as_json serialises a successful
 * record, as_null answers JSON null for a successful status, and both pass an error through. The
 * in-process cancels only set an atomic flag in the download state and answer at once, without
 * waiting for the download to stop. The elsewhere cancels write the request files that downloads
 * of other processes poll.
 */
#include "model_download/commands.hpp"

#include "model_download/cancel_signal.hpp"
#include "model_download/selection.hpp"
#include "model_download/smart_turn_download.hpp"
#include "model_download/speech_download.hpp"
#include "model_download/status.hpp"
#include "model_download/store.hpp"

namespace kestro::model_download::commands {
namespace {

template <class T>
Result<OrderedJson> as_json(const Result<T>& record) {
  // The error is carried across unchanged.
  if (!record) return fail(record.error());
  return to_ordered_json(*record);
}

Result<OrderedJson> as_null(const Status& done) {
  if (!done) return fail(done.error());
  return OrderedJson(nullptr);
}

}  // namespace

Result<OrderedJson> model_status(app::AppHandle&) { return as_json(model_download::model_status()); }

Result<OrderedJson> download_model(app::AppHandle& app, const std::optional<std::string>& model_id) {
  return as_null(model_download::download_model(app, model_id));
}

Result<OrderedJson> remove_model_in(app::AppHandle& app, const std::optional<std::filesystem::path>& root,
                                    DownloadState& state, const std::string& model_id) {
  // Removal comes first, and its failure returns before the stored choice is touched.
  if (auto removed = store::remove_model_in(root, model_id); !removed) {
    return fail("remove model", removed.error().message);
  }
  // The repair runs after the deletion, so that a stored choice naming the removed model can be
  // set right.
  if (auto repaired = repair_active_speech_model_selection_in(app, root); !repaired) {
    return fail("repair active model after removal", repaired.error());
  }
  // The status is read last, so it already shows the model as gone.
  return as_json(model_status_in(root, state.speech));
}

Result<OrderedJson> remove_model(app::AppHandle& app, const std::string& model_id) {
  return remove_model_in(app, models_root(), process_download_state(), model_id);
}

// Only downloads built on this same state see the flag; downloads in other processes need the
// request file.
void cancel_model_download_in(DownloadState& state) { state.cancel.store(true); }
void cancel_smart_turn_model_download_in(DownloadState& state) { state.smart_turn_cancel.store(true); }

Status cancel_model_downloads_elsewhere(const std::optional<std::filesystem::path>& root) {
  // With no models root there is no request file to write, and the cancel succeeds.
  if (!root) return {};
  if (auto asked = request_cancel(*root / kSpeechCancelRequestFileName); !asked) {
    return fail("cancel model download", asked.error());
  }
  return {};
}

Status cancel_smart_turn_model_downloads_elsewhere(const std::optional<std::filesystem::path>& root) {
  if (!root) return {};
  if (auto asked = request_cancel(*root / kSmartTurnCancelRequestFileName); !asked) {
    return fail("cancel smart turn model download", asked.error());
  }
  return {};
}

Result<OrderedJson> cancel_model_download(app::AppHandle&) {
  cancel_model_download_in(process_download_state());
  return OrderedJson(nullptr);
}

Result<OrderedJson> show_models_folder(app::AppHandle&) { return as_null(model_download::show_models_folder()); }

Result<OrderedJson> smart_turn_model_status(app::AppHandle&) {
  return as_json(model_download::smart_turn_model_status());
}

Result<OrderedJson> download_smart_turn_model(app::AppHandle& app) {
  return as_null(model_download::download_smart_turn_model(app));
}

Result<OrderedJson> remove_smart_turn_model(app::AppHandle&) {
  return as_json(model_download::remove_smart_turn_model());
}

Result<OrderedJson> cancel_smart_turn_model_download(app::AppHandle&) {
  cancel_smart_turn_model_download_in(process_download_state());
  return OrderedJson(nullptr);
}

}  // namespace kestro::model_download::commands

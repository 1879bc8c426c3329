/*
 * Supplies the built-in catalogue rules and download sources as statics built on first use, and
 * assembles a DownloadEnvironment from some sources plus this process's download state, models
 * root and a runtime. Sources registered on an application handle take precedence over the
 * built-in ones; the environment only refers to them, so they must outlive every download that
 * uses it.
 */
#include "model_download/download_environment.hpp"

namespace kestro::model_download {

const CatalogueRules& built_in_catalogue_rules() {
  static const CatalogueRules rules{
      .compiled_manifest = [] { return compiled_manifest(); },
      .pinned_file = [](std::string_view id, std::string_view role) { return pinned_file(id, role); },
      .validate_speech_entry = [](const ModelEntry& entry) { return validate_speech_entry(entry); },
      .validate_smart_turn_entry = [](const AssetEntry& entry) -> DownloadResult<FileEntry> {
        // The checked entry is copied out of what get() returns into the rule's own FileEntry
        // result, and an error is passed on unchanged.
        auto file = validate_smart_turn_entry(entry);
        if (!file) return std::unexpected(file.error());
        return file->get();
      },
      .resolve_smart_turn = [](const std::filesystem::path& root) { return resolved_smart_turn_model_in(root); },
  };
  return rules;
}

const DownloadSources& built_in_download_sources() {
  // The sources hold their own copies of the built-in config and rules, made once and shared by
  // every caller.
  static const DownloadSources sources{built_in_download_config(), built_in_catalogue_rules()};
  return sources;
}

DownloadEnvironment download_environment(const DownloadSources& sources, app::TaskRuntime& runtime) {
  return DownloadEnvironment{sources.config, sources.catalogue, process_download_state(), models_root(), runtime};
}

DownloadEnvironment download_environment(app::AppHandle& app) {
  // Registered state lives as long as the handle, so the reference outlives every download of it.
  if (auto given = app.try_state<DownloadSources>()) return download_environment(*given, app.runtime());
  return download_environment(built_in_download_sources(), app.runtime());
}

app::TaskRuntime& standalone_download_runtime() {
  // Built on first call and shared by every download run outside an application handle.
  static app::TaskRuntime runtime(1, 2);
  return runtime;
}

}  // namespace kestro::model_download

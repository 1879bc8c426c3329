#include "model_download/download_environment.hpp"

#include <optional>

namespace kestro::model_download {

const CatalogueRules& built_in_catalogue_rules() {
  static const CatalogueRules rules{
      .compiled_manifest = [] { return compiled_manifest(); },
      .pinned_file = [](std::string_view id, std::string_view role) { return pinned_file(id, role); },
      .validate_speech_entry = [](const ModelEntry& entry) { return validate_speech_entry(entry); },
      .validate_smart_turn_entry = [](const AssetEntry& entry) -> DownloadResult<FileEntry> {
        auto file = validate_smart_turn_entry(entry);
        if (!file) return std::unexpected(file.error());
        return file->get();
      },
      .resolve_smart_turn = [](const std::filesystem::path& root) { return resolved_smart_turn_model_in(root); },
  };
  return rules;
}

namespace {

struct DownloadSources {
  DownloadConfig config;
  CatalogueRules catalogue;
};

std::optional<DownloadSources>& replaced_sources() {
  static std::optional<DownloadSources> sources;
  return sources;
}

}  // namespace

void replace_process_download_sources(DownloadConfig config, CatalogueRules catalogue) {
  replaced_sources().emplace(DownloadSources{std::move(config), std::move(catalogue)});
}

DownloadEnvironment process_download_environment(app::TaskRuntime& runtime) {
  if (const auto& replaced = replaced_sources()) {
    return DownloadEnvironment{replaced->config, replaced->catalogue, process_download_state(), models_root(), runtime};
  }
  return DownloadEnvironment{built_in_download_config(), built_in_catalogue_rules(), process_download_state(),
                             models_root(), runtime};
}

app::TaskRuntime& standalone_download_runtime() {
  static app::TaskRuntime runtime(1, 2);
  return runtime;
}

}  // namespace kestro::model_download

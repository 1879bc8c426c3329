// The catalogue compiled into the program and the pin table, both produced from the one table below, so
// that the text and the pins can never disagree.
//
// The digests of "parakeet-tdt-1.1b-int8" and its revision are not known: its rows carry 64 zeros, which
// no file's digest equals, so a download of it always fails verification and installs nothing.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "model_download/catalogue_table.hpp"
#include "model_download/download_config.hpp"
#include "model_download/manifest.hpp"
#include "model_download/selection.hpp"

namespace kestro::model_download {
namespace {

constexpr const char* kUnknownRevision = "0000000000000000000000000000000000000000";
constexpr const char* kUnknownDigest = "0000000000000000000000000000000000000000000000000000000000000000";

// Splits on any run of white space, so "en  fr " gives ["en","fr"] and an empty string gives an
// empty array.
OrderedJson language_list(const std::string& languages) {
  OrderedJson out = OrderedJson::array();
  std::istringstream words(languages);
  for (std::string word; words >> word;) out.push_back(word);
  return out;
}

// For id "m", revision "r" and path "a.onnx" the object key is "models/m/r/a.onnx"; the source URL
// is the hub address of the same file at the same revision.
OrderedJson file_json(const CatalogueEntry& entry, const CatalogueFile& file, const CatalogueAddresses& addresses) {
  const std::string object_key = "models/" + entry.id + "/" + entry.revision + "/" + file.path;
  const std::string source_url = hub_file_url(addresses.hub_origin, entry.repo, entry.revision, file.path);
  OrderedJson out = OrderedJson::object();
  out["role"] = file.role;
  out["path"] = file.path;
  // With a model server the URL is the object key with a leading slash, to be joined after the
  // base URL; without one it equals sourceUrl. objectKey and sourceUrl are written in both cases.
  out["url"] = addresses.model_server ? "/" + object_key : source_url;
  out["objectKey"] = object_key;
  out["sourceUrl"] = source_url;
  out["sha256"] = file.sha256;
  out["size"] = file.size;
  return out;
}

// This is a 64-bit sum: the five files of the 1.1b entry come to 3,248,410,393 bytes, more than a
// signed 32-bit count can hold.
std::uint64_t total_size(const CatalogueEntry& entry) {
  std::uint64_t total = 0;
  for (const auto& file : entry.files) total += file.size;
  return total;
}

OrderedJson entry_json(const CatalogueEntry& entry, const CatalogueAddresses& addresses) {
  // An empty kind marks a speech model. Only speech entries get modelType, features and a
  // redistributor, and only the other entries get a kind key.
  const bool speech = entry.kind.empty();
  OrderedJson out = OrderedJson::object();
  if (!speech) out["kind"] = entry.kind;
  out["id"] = entry.id;
  out["version"] = entry.version;
  out["format"] = entry.format;
  if (speech) {
    out["modelType"] = entry.model_type;
    out["features"] = features_to_json(entry.features);
  }
  out["languages"] = language_list(entry.languages);
  out["license"] = entry.license;
  out["totalSize"] = total_size(entry);
  // The provider is "huggingface" for every entry, whatever the addresses say.
  out["source"] = {{"provider", "huggingface"}, {"repo", entry.repo}, {"revision", entry.revision}};
  // The upstream link is built on kModelHubOrigin, not on addresses.hub_origin, so a catalogue
  // with another hub origin still links its attribution to the hub.
  OrderedJson attribution = {{"upstream", entry.upstream},
                             {"upstreamUrl", std::string(kModelHubOrigin) + "/" + entry.upstream},
                             {"license", entry.license},
                             {"modifications", entry.modifications}};
  if (speech) attribution["redistributor"] = entry.repo;
  out["attribution"] = std::move(attribution);
  // Every entry is written with a null signature.
  out["signature"] = nullptr;
  OrderedJson files = OrderedJson::array();
  for (const auto& file : entry.files) files.push_back(file_json(entry, file, addresses));
  out["files"] = std::move(files);
  return out;
}

// A build that names no model server of its own fetches every file from its repository on the hub, at
// the pinned revision; what is installed is still judged by the pins, not by where it came from.
CatalogueAddresses compiled_catalogue_addresses() {
  // hub_origin is always kModelHubOrigin. A model server counts as named when the built-in base
  // URL is not empty after trimming white space.
  return CatalogueAddresses{kModelHubOrigin, !trim_white_space(built_in_download_config().model_base_url).empty()};
}

}  // namespace

const std::vector<CatalogueEntry>& compiled_catalogue_entries() {
  // A function-local static is built once, on the first call, and kept for the life of the
  // program, so the returned reference stays valid. Each row gives its fields in CatalogueEntry's
  // order, and each file gives its role, path, size in bytes and digest. The smart turn row leaves
  // model_type and features empty.
  static const std::vector<CatalogueEntry> entries = {
      {"", "parakeet-tdt-0.6b-v3-int8", "3", "sherpa-onnx-offline-transducer", "nemo_transducer",
       {16000, 80, "per_feature"},
       "bg cs da de el en es et fi fr hr hu it lt lv mt nl pl pt ro ru sk sl sv uk", "CC-BY-4.0",
       "csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8", "2bda32ec70b097a55adaa07d9a7173915b43cc78",
       "nvidia/parakeet-tdt-0.6b-v3", "Exported to sherpa-onnx offline transducer ONNX and quantized to int8.",
       {{"encoder", "encoder.int8.onnx", 652184281, "acfc2b4456377e15d04f0243af540b7fe7c992f8d898d751cf134c3a55fd2247"},
        {"decoder", "decoder.int8.onnx", 11845275, "179e50c43d1a9de79c8a24149a2f9bac6eb5981823f2a2ed88d655b24248db4e"},
        {"joiner", "joiner.int8.onnx", 6355277, "3164c13fc2821009440d20fcb5fdc78bff28b4db2f8d0f0b329101719c0948b3"},
        {"tokens", "tokens.txt", 93939, "d58544679ea4bc6ac563d1f545eb7d474bd6cfa467f0a6e2c1dc1c7d37e3c35d"}}},
      {"", "parakeet-tdt-1.1b-int8", "1.1b", "sherpa-onnx-offline-transducer", "nemo_transducer",
       {16000, 80, "per_feature"}, "en", "CC-BY-4.0", "jenerallee78/parakeet-tdt-1.1b-onnx", kUnknownRevision,
       "nvidia/parakeet-tdt-1.1b", "Exported to ONNX and quantized to int8.",
       {{"encoder", "encoder.int8.onnx", 1108840626, kUnknownDigest},
        {"encoderWeights", "encoder.int8.weights", 2130562560, kUnknownDigest},
        {"decoder", "decoder.int8.onnx", 7257753, kUnknownDigest},
        {"joiner", "joiner.int8.onnx", 1739080, kUnknownDigest},
        {"tokens", "tokens.txt", 10374, kUnknownDigest}}},
      {"", "whisper-large-v3-turbo-int8", "large-v3-turbo", "sherpa-onnx-offline-whisper", "whisper",
       {16000, 80, "whisper"},
       "en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur hr bg lt "
       "la mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so af "
       "oc ka be tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln ha ba jw su",
       "MIT", "csukuangfj/sherpa-onnx-whisper-turbo", "2ca6ff69fc878651b770880507669577ac41c2ff",
       "openai/whisper-large-v3-turbo", "Exported to sherpa-onnx offline Whisper ONNX and quantized to int8.",
       {{"encoder", "turbo-encoder.int8.onnx", 674716297,
         "b02dcdf54f348741e93fe732b67d933c8dcb6735655f710640143081db38878b"},
        {"decoder", "turbo-decoder.int8.onnx", 361080764,
         "20accd02388482eb3a46bd615631adfdc85e1eb2c7db9ea3f02a40ffe6b81547"},
        {"tokens", "turbo-tokens.txt", 816730, "b34b360dbb493e781e479794586d661700670d65564001f23024971d1f2fa126"}}},
      {kSmartTurnKind, kSmartTurnId, "3.2", kSmartTurnFormat, "", {},
       "ar bn zh da nl de en fi fr hi id it ja ko mr no pl pt ru es tr uk vi", "BSD-2-Clause", kSmartTurnRepo,
       kSmartTurnRevision, "pipecat-ai/smart-turn-v3",
       "None. kestro downloads the upstream CPU ONNX artifact as a local static model asset.",
       {{kSmartTurnRole, kSmartTurnFileName, 8679182,
         "2bb026316b14a660486a75b1733cd3fbab8c2fd0314dc9af7be49f8cca967e4f"}}},
  };
  return entries;
}

// The parts are joined as given, with no escaping: origin "O", repo "a/b", revision "r" and path
// "f" give "O/a/b/resolve/r/f".
std::string hub_file_url(std::string_view hub_origin, std::string_view repo, std::string_view revision,
                         std::string_view path) {
  std::string url(hub_origin);
  url.append("/").append(repo).append("/resolve/").append(revision).append("/").append(path);
  return url;
}

std::string catalogue_text(const std::vector<CatalogueEntry>& entries, const CatalogueAddresses& addresses) {
  OrderedJson models = OrderedJson::array();
  OrderedJson assets = OrderedJson::array();
  // Each entry goes to models or assets by its kind, and each array keeps the table's order.
  for (const auto& entry : entries) (entry.kind.empty() ? models : assets).push_back(entry_json(entry, addresses));
  OrderedJson document = OrderedJson::object();
  document["schemaVersion"] = 1;
  document["models"] = std::move(models);
  document["assets"] = std::move(assets);
  // If to_file_form yields no value, the catalogue text is empty rather than an error.
  return to_file_form(document).value_or(std::string());
}

// Entries are searched in order, and the first file with a matching id and role wins. An entry
// with the right id but not the role does not end the search.
std::optional<FilePin> pin_in(const std::vector<CatalogueEntry>& entries, std::string_view id, std::string_view role) {
  for (const auto& entry : entries) {
    if (id != entry.id) continue;
    for (const auto& file : entry.files) {
      if (role == file.role) return FilePin{file.sha256, file.size};
    }
  }
  return std::nullopt;
}

const std::string& compiled_manifest_text() {
  // The text is built once per process, so the built-in download config is read at the first call
  // only.
  static const std::string text = catalogue_text(compiled_catalogue_entries(), compiled_catalogue_addresses());
  return text;
}

// Reads the same table as compiled_manifest_text, so a pin always agrees with the compiled text.
std::optional<FilePin> pinned_file(std::string_view id, std::string_view role) {
  return pin_in(compiled_catalogue_entries(), id, role);
}

}  // namespace kestro::model_download

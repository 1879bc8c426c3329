#pragma once
// The table form of a model catalogue, from which the compiled catalogue text and its pins are both
// produced, and the rule that gives each file its download address. Tests build catalogues of small files
// from the same form, so that what they serve is laid out as the compiled catalogue is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_download/manifest.hpp"

namespace kestro::model_download {

struct CatalogueFile {
  std::string role;
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
};

struct CatalogueEntry {
  std::string kind;  // empty for a speech model
  std::string id;
  std::string version;
  std::string format;
  std::string model_type;  // speech models only
  Features features;       // speech models only
  std::string languages;   // separated by blanks
  std::string license;
  std::string repo;
  std::string revision;
  std::string upstream;
  std::string modifications;
  std::vector<CatalogueFile> files;
};

// Where the files of a catalogue are fetched from. Without a model server of the build's own, each file's
// address is its own on the model hub ("<hub origin>/<repo>/resolve/<revision>/<path>"); with one, it is
// the server path "/models/<id>/<revision>/<path>", put after the model base URL at download time.
struct CatalogueAddresses {
  std::string hub_origin;
  bool model_server = false;
};

inline constexpr const char* kModelHubOrigin = "https://huggingface.co";

// "<hub origin>/<repo>/resolve/<revision>/<path>".
std::string hub_file_url(std::string_view hub_origin, std::string_view repo, std::string_view revision,
                         std::string_view path);

// The catalogue document of `entries` (speech models under "models", the others under "assets").
std::string catalogue_text(const std::vector<CatalogueEntry>& entries, const CatalogueAddresses& addresses);

// The size and digest of (id, role) in `entries`, compared exactly; none when no entry has that file.
std::optional<FilePin> pin_in(const std::vector<CatalogueEntry>& entries, std::string_view id, std::string_view role);

// The compiled catalogue's table.
const std::vector<CatalogueEntry>& compiled_catalogue_entries();

}  // namespace kestro::model_download

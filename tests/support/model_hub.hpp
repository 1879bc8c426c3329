#pragma once
// A model hub on loopback, shaped as the public one: a file request "/<repo>/resolve/<revision>/<path>"
// to the hub (host name "localhost") is answered with a redirect to a blob on a content host (host name
// "127.0.0.1", a server of its own), which serves the bytes and honours ranges. Both servers present
// certificates of the given test CA. Beside it, catalogues of small files laid out as the compiled one.

#include <string>
#include <vector>

#include "model_download/catalogue_table.hpp"
#include "model_download/download_environment.hpp"
#include "support/https_server.hpp"

namespace kestro::testing {

class ModelHub {
 public:
  explicit ModelHub(const TestCa& ca);

  // "https://localhost:<port>".
  std::string origin() const;
  // "/<repo>/resolve/<revision>/<path>".
  static std::string resolve_path(const std::string& repo, const std::string& revision, const std::string& path);

  // Makes `bytes` the file `path` of `repo` at `revision`; returns the blob's path on the content host.
  std::string publish(const std::string& repo, const std::string& revision, const std::string& path,
                      std::string bytes);

  HttpsTestServer& hub() { return hub_; }
  HttpsTestServer& content() { return content_; }

 private:
  HttpsTestServer hub_;
  HttpsTestServer content_;
  int blobs_ = 0;
};

// One file of a catalogue entry and the bytes it is served with.
struct HubFile {
  std::string role;
  std::string path;
  std::string bytes;
};

// `entry` with one file per `files`, each with the size and digest of its bytes.
model_download::CatalogueEntry hub_entry(model_download::CatalogueEntry entry, const std::vector<HubFile>& files);
// The same, with the files published on `hub`.
model_download::CatalogueEntry publish_entry(ModelHub& hub, model_download::CatalogueEntry entry,
                                             const std::vector<HubFile>& files);

// What the program takes from its compiled catalogue, made of `entries` instead: their catalogue text with
// the hub's addresses (no model server), their pins, and the checks against those pins.
model_download::CatalogueRules hub_catalogue_rules(const std::vector<model_download::CatalogueEntry>& entries,
                                                   const std::string& hub_origin);

// The lower-case hexadecimal SHA-256 digest of `bytes`.
std::string sha256_of(std::string_view bytes);

}  // namespace kestro::testing

#pragma once
// A catalogue of small files for the download flows: one speech model with three files and the Smart
// Turn asset, its pins and checks standing in for the compiled ones, and its JSON text for the server.

#include <map>
#include <string>

#include "model_download/download_environment.hpp"
#include "net_fixture.hpp"

namespace kestro::model_download::testing_net {

inline constexpr const char* kTinyId = "tiny-model";

struct TestCatalogue {
  Manifest manifest;
  std::map<std::string, std::string> bodies;  // url path -> served bytes
  CatalogueRules rules;

  TestCatalogue();
  const ModelEntry& model() const { return manifest.models.front(); }
  const AssetEntry& asset() const { return manifest.assets.front(); }
};

// The catalogue text of a `Manifest`, as the model server would serve it.
std::string catalogue_json(const Manifest& manifest);

}  // namespace kestro::model_download::testing_net

// The web front end keeps its own copy of the compiled catalogue (what its pages show of each model);
// this test fails as soon as the two disagree.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/json.hpp"
#include "model_download/manifest.hpp"
#include "model_download/status.hpp"

namespace kestro::model_download {
namespace {

Json read_json_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

std::set<std::string> language_set(const Json& languages) {
  std::set<std::string> out;
  for (const auto& code : languages) out.insert(code.get<std::string>());
  return out;
}

TEST(FrontendCatalogue, MatchesTheCompiledCatalogue) {
  const Json copy = read_json_file(KESTRO_SOURCE_DIR "/frontend/src/controls/model-catalogue.json");
  const Json compiled = Json::parse(compiled_manifest_text());

  const Manifest manifest = compiled_manifest().value();
  const Json& models = compiled.at("models");
  const Json& pages = copy.at("speechModels");
  ASSERT_EQ(pages.size(), models.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    const Json& model = models[i];
    const Json& page = pages[i];
    const std::string id = model.at("id").get<std::string>();
    SCOPED_TRACE(id);
    EXPECT_EQ(page.at("id"), model.at("id"));
    EXPECT_EQ(page.at("name").get<std::string>(), speech_model_display_name(id));
    EXPECT_EQ(page.at("modelType"), model.at("modelType"));
    EXPECT_EQ(page.at("format"), model.at("format"));
    EXPECT_EQ(page.at("totalSize"), model.at("totalSize"));
    EXPECT_EQ(page.at("languages").size(), model.at("languages").size());
    EXPECT_EQ(language_set(page.at("languages")), language_set(model.at("languages")));
    // The pages offer no download of a model whose digests the program does not know.
    EXPECT_EQ(page.value("downloadable", true), pins_known(*find_model(manifest, id)));
  }

  const Json& assets = compiled.at("assets");
  ASSERT_EQ(assets.size(), 1U);
  const Json& smart_turn = copy.at("smartTurn");
  EXPECT_EQ(smart_turn.at("id"), assets[0].at("id"));
  EXPECT_EQ(smart_turn.at("totalSize"), assets[0].at("totalSize"));
  EXPECT_EQ(smart_turn.at("languages").size(), assets[0].at("languages").size());
  EXPECT_EQ(language_set(smart_turn.at("languages")), language_set(assets[0].at("languages")));
}

}  // namespace
}  // namespace kestro::model_download

// What the README tells a person who installs a model by hand: its install record, copied as it stands
// with files of the sizes it names, makes the model installed, and its digests are the pinned ones.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "model_download/manifest.hpp"
#include "model_download/status.hpp"
#include "model_download/store.hpp"
#include "support/temp_dir.hpp"

namespace kestro::model_download {
namespace {

namespace fs = std::filesystem;

std::string readme() { return testing::read_file(fs::path(KESTRO_SOURCE_DIR) / "README.md"); }

TEST(Readme, TheInstallRecordExampleInstallsItsModelAndNamesThePinnedFiles) {
  const std::string text = readme();
  std::smatch block;
  ASSERT_TRUE(std::regex_search(text, block, std::regex("```json\n([^`]*)```")));
  auto record = parse_json(block[1].str());
  ASSERT_TRUE(record) << record.error();
  const std::string id = (*record)["id"];

  testing::TempDir root;
  fs::create_directories(root.path() / id);
  testing::write_file(root.path() / id / ".manifest.json", block[1].str());
  for (const auto& file : (*record)["files"]) {
    SCOPED_TRACE(file.dump());
    auto pin = pinned_file(id, file["role"].get<std::string>());
    ASSERT_TRUE(pin);
    EXPECT_EQ(file["size"], pin->size);
    EXPECT_EQ(file["sha256"], pin->sha256);
    // The store reads sizes, not content: a file of the right length stands in for the real one.
    fs::path path = root.path() / id / file["path"].get<std::string>();
    testing::write_file(path, "");
    fs::resize_file(path, file["size"].get<std::uint64_t>());
  }
  auto resolved = resolved_model_in(root.path(), id);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->total_size, find_model(*compiled_manifest(), id)->total_size);
}

TEST(Readme, TheDigestListIsThatOfEveryDownloadableFile) {
  const std::string text = readme();
  const std::regex line("\n    ([0-9a-f]{64})  ([A-Za-z0-9.\\-]+)");
  std::set<std::string> listed;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    listed.insert((*it)[1].str() + "  " + (*it)[2].str());
  }
  auto manifest = compiled_manifest();
  ASSERT_TRUE(manifest);
  std::set<std::string> pinned;
  auto add = [&](const std::vector<FileEntry>& files) {
    for (const auto& file : files) pinned.insert(file.sha256 + "  " + file.path);
  };
  for (const auto& model : manifest->models) {
    if (pins_known(model)) add(model.files);
  }
  add(manifest->assets.front().files);
  EXPECT_EQ(listed, pinned);
}

}  // namespace
}  // namespace kestro::model_download

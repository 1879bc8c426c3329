// The application's icon as the build compiled it in, and its files in the user's hicolor icon theme.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "app/app_icon.hpp"
#include "platform/linux/xdg_app_icon.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"

namespace kestro::platform {
namespace {

namespace fs = std::filesystem;

std::string text_of(std::span<const std::byte> bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The folders that the hicolor theme's index names: only icons in those are ever looked up.
std::set<std::string> hicolor_directories() {
  std::ifstream index("/usr/share/icons/hicolor/index.theme");
  std::set<std::string> directories;
  for (std::string line; std::getline(index, line);) {
    if (!line.starts_with("Directories=")) continue;
    std::istringstream list(line.substr(std::string_view("Directories=").size()));
    for (std::string entry; std::getline(list, entry, ',');) directories.insert(entry);
  }
  return directories;
}

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(AppIcon, TheUsualSizesAndTheDrawingAreCompiledIn) {
  std::vector<std::uint32_t> sizes;
  testing::TempDir temp;
  for (const app::AppIconImage& image : app::app_icon_images()) {
    sizes.push_back(image.size);
    if (image.size == 0) {
      EXPECT_NE(text_of(image.bytes).find("<svg"), std::string::npos) << "the drawing is SVG";
      continue;
    }
    // A PNG of its size, opaque in the middle (the drawing, not an empty canvas).
    const fs::path file = temp / (std::to_string(image.size) + ".png");
    testing::write_file(file, text_of(image.bytes));
    auto pixels = testing::read_png(file.string());
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->width, image.size);
    EXPECT_EQ(pixels->height, image.size);
    const std::size_t middle = (std::size_t{image.size / 2} * image.size + image.size / 4) * 4;
    EXPECT_EQ(pixels->rgba[middle + 3], 255) << image.size;
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 22, 24, 32, 48, 64, 128, 256, 512, 0}));
}

TEST(AppIcon, IsInstalledInTheHicolorThemeWhereItIsLookedUpAndRewrittenOnlyWhenItDiffers) {
  testing::TempDir temp;
  const fs::path icons = temp / "data" / "icons";
  const auto images = app::app_icon_images();
  ASSERT_TRUE(install_app_icon(icons, images));
  const std::set<std::string> known = hicolor_directories();
  ASSERT_FALSE(known.empty()) << "no hicolor theme index";
  for (const app::AppIconImage& image : images) {
    const fs::path path = app_icon_path(icons, image);
    EXPECT_EQ(testing::read_file(path), text_of(image.bytes)) << path;
    const std::string folder = fs::relative(path.parent_path(), icons / "hicolor").string();
    EXPECT_TRUE(known.contains(folder)) << folder << " is no folder of the hicolor theme";
    EXPECT_EQ(path.stem(), "kestro");
  }
  EXPECT_EQ(app_icon_path(icons, images.back()), icons / "hicolor" / "scalable" / "apps" / "kestro.svg");

  // In place: left alone. Changed (an older icon): replaced.
  const fs::path small = app_icon_path(icons, images.front());
  const ino_t before = inode_of(small);
  ASSERT_TRUE(install_app_icon(icons, images));
  EXPECT_EQ(inode_of(small), before);
  testing::write_file(small, "an older icon");
  ASSERT_TRUE(install_app_icon(icons, images));
  EXPECT_EQ(testing::read_file(small), text_of(images.front().bytes));

  // A file where a folder should be: the failure names the folder.
  testing::write_file(temp / "blocked", "");
  auto refused = install_app_icon(temp / "blocked" / "icons", images);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("create " + (temp / "blocked" / "icons" / "hicolor" / "16x16" / "apps").string()))
      << refused.error();
}

}  // namespace
}  // namespace kestro::platform

// The embedded asset table against the front end it was made from, and the configuration around it.

#include <gtest/gtest.h>

#include <brotli/decode.h>

#include <set>

#include "lib/app_config.hpp"
#include "lib/embedded_assets.hpp"
#include "support/temp_dir.hpp"

namespace kestro::lib {
namespace {

namespace fs = std::filesystem;

// The output buffer is 1 << 24 = 16777216 bytes; size goes in as that capacity and comes back as
// the decoded length, and an asset larger than the buffer makes the decoder fail the expectation.
std::string decompress(std::span<const std::byte> compressed) {
  std::string out(1 << 24, '\0');
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                              &size, reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, EveryFileOfTheFrontEndDecompressesToItsBytes) {
  // Disk paths are keyed with a leading slash and forward slashes so they compare equal to each
  // asset's path.
  const fs::path dist = KESTRO_FRONTEND_DIST_DIR;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), dist).generic_string());
  }
  std::set<std::string> embedded;
  for (const auto& asset : embedded_assets()) {
    const std::string path(asset.path);
    SCOPED_TRACE(path);
    embedded.insert(path);
    // substr(1) drops the leading slash so the asset path joins onto the distribution folder
    // rather than replacing it.
    EXPECT_EQ(decompress(asset.compressed), testing::read_file(dist / path.substr(1)));
  }
  // Set equality catches both files missing from the table and entries with no file on disk.
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(embedded.contains("/index.html"));
}

TEST(AppConfig, IdentityMainWindowAndWhatThePagesMayUse) {
  const AppConfig config = compiled_app_config();
  EXPECT_EQ(config.product_name, "Kestro");
  EXPECT_EQ(config.identifier, "com.lanternforge.kestro");
  // The check_for_updates case in the command table test expects the same version text, so both
  // change together.
  EXPECT_EQ(config.version, "0.1.96");
  ASSERT_EQ(config.start_windows.size(), 1u);
  const auto& main = config.start_windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.inner_size, (platform::LogicalSize{760, 600}));
  EXPECT_FALSE(main.resizable);
  EXPECT_EQ(main.title, "");
  EXPECT_EQ(main.title_bar, platform::TitleBarStyle::Overlay);
  EXPECT_EQ(main.window_buttons_at, (platform::LogicalPosition{18, 20}));
  EXPECT_TRUE(main.visible && main.focused && main.focusable && main.decorations);
  EXPECT_FALSE(main.transparent || main.always_on_top);
  ASSERT_EQ(config.capabilities.size(), 1u);
  EXPECT_EQ(config.capabilities[0].windows, (std::vector<std::string>{"main", "settings", "status-hud"}));
  EXPECT_EQ(config.capabilities[0].operations, (std::vector<std::string>{"close_window", "start_dragging", "open_url"}));
  EXPECT_EQ(config.deep_link_schemes, std::vector<std::string>{"kestro"});
  EXPECT_TRUE(config.bridge_script.find("__KESTRO_IPC__") != std::string::npos);
  // The materialised configuration must carry one asset for each embedded one.
  EXPECT_EQ(materialise_app_config().assets.size(), embedded_assets().size());
}

}  // namespace
}  // namespace kestro::lib

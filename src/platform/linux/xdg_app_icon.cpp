#include "platform/linux/xdg_app_icon.hpp"

#include <string>
#include <string_view>

#include "app/regular_file.hpp"
#include "platform/linux/xdg_autostart.hpp"

namespace kestro::platform {
namespace {

constexpr std::size_t kIconFileLimit = std::size_t{1} << 20;

std::string_view text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<std::filesystem::path> default_icons_dir(const app::EnvLookup& env) {
  // The data folder's own rule, one level up, as for the applications folder.
  auto data = app::default_data_dir(env);
  if (!data) return fail(data.error());
  return data->parent_path() / "icons";
}

std::filesystem::path app_icon_path(const std::filesystem::path& icons_dir, const app::AppIconImage& image) {
  const std::filesystem::path theme = icons_dir / "hicolor";
  if (image.size == 0) return theme / "scalable" / "apps" / (std::string(app::kAppIconName) + ".svg");
  const std::string size = std::to_string(image.size);
  return theme / (size + "x" + size) / "apps" / (std::string(app::kAppIconName) + ".png");
}

Status install_app_icon(const std::filesystem::path& icons_dir, std::span<const app::AppIconImage> images) {
  for (const app::AppIconImage& image : images) {
    const std::filesystem::path path = app_icon_path(icons_dir, image);
    if (auto present = app::read_regular_file(path, kIconFileLimit); present && *present == text_of(image.bytes)) continue;
    if (auto created = app::create_dir_all(path.parent_path()); !created) {
      return fail("create " + path.parent_path().string(), created.error());
    }
    if (auto written = install_desktop_entry(path.parent_path(), path.filename().string(), text_of(image.bytes)); !written) {
      return fail("write " + path.string(), written.error());
    }
  }
  return {};
}

}  // namespace kestro::platform

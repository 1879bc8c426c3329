#include "platform/linux/xdg_url_scheme.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/linux/xdg_autostart.hpp"

namespace kestro::platform {
namespace {

std::string file_text_or_empty(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Result<std::filesystem::path> default_applications_dir(const app::EnvLookup& env) {
  // The data folder's own rule, one level up: the applications folder sits beside it.
  auto data = app::default_data_dir(env);
  if (!data) return fail(data.error());
  return data->parent_path() / "applications";
}

Result<std::string> url_scheme_entry_text(const std::filesystem::path& executable) {
  auto exec = quote_exec_argument(executable.native());
  if (!exec) return fail(exec.error());
  return std::string(kDesktopEntryHead) +
         "Comment=On-device dictation\n"
         "Exec=" + *exec + " %u\n"
         "Terminal=false\n"
         "Categories=Utility;\n"
         "MimeType=" + std::string(kUrlSchemeMimeType) + ";\n"
         "Actions=settings;setup;\n"
         "\n"
         "[Desktop Action settings]\n"
         "Name=Settings\n"
         "Exec=" + *exec + " kestro://settings/general\n"
         "\n"
         "[Desktop Action setup]\n"
         "Name=Setup\n"
         "Exec=" + *exec + " kestro://setup/welcome\n";
}

Status register_url_scheme_handler(const std::filesystem::path& applications_dir,
                                   const std::filesystem::path& executable, const HelperRunner& run) {
  auto text = url_scheme_entry_text(executable);
  if (!text) return fail(text.error());
  const std::filesystem::path entry = applications_dir / kUrlSchemeEntryName;
  if (file_text_or_empty(entry) == *text) return {};
  if (auto created = app::create_dir_all(applications_dir); !created) {
    return fail("create applications dir", created.error());
  }
  KESTRO_TRY(install_desktop_entry(applications_dir, kUrlSchemeEntryName, *text));
  if (auto made_default = run("xdg-mime", {"default", kUrlSchemeEntryName, kUrlSchemeMimeType}); !made_default) {
    (void)::unlink(entry.c_str());
    return made_default;
  }
  return {};
}

}  // namespace kestro::platform

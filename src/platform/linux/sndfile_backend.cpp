// The sound file reader of this platform: libsndfile, from the backend module libkestro_sndfile.so,
// loaded when the first file is opened.

#include "platform/backend_module.hpp"
#include "platform/sound_file.hpp"

namespace kestro::platform {

Result<std::unique_ptr<SoundFile>> open_sound_file(const std::filesystem::path& path) {
  auto open = module_function<SoundFile*(const char*, std::string*)>("libkestro_sndfile.so", "kestro_sndfile_open");
  if (!open) return fail(open.error());
  std::string error;
  SoundFile* file = (*open)(path.c_str(), &error);
  if (!file) return fail(std::move(error));
  return std::unique_ptr<SoundFile>(file);
}

}  // namespace kestro::platform

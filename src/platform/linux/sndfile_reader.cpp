// libsndfile as the platform's sound file reader, in the backend module libkestro_sndfile.so.

#include <sndfile.h>

#include <string>

#include "platform/module_export.hpp"
#include "platform/sound_file.hpp"

namespace kestro::platform {
namespace {

// Bits per sample of the integer encodings; 0 for 32-bit floats; -1 for encodings that are neither.
int integer_bits(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    case SF_FORMAT_FLOAT:
      return 0;
    default:
      return -1;
  }
}

bool is_wav_container(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

class SndfileReader final : public SoundFile {
 public:
  SndfileReader(SNDFILE* file, const SF_INFO& info)
      : file_(file),
        format_{is_wav_container(info.format), integer_bits(info.format & SF_FORMAT_SUBMASK), info.channels,
                info.samplerate, info.frames} {}
  ~SndfileReader() override { sf_close(file_); }
  SndfileReader(const SndfileReader&) = delete;
  SndfileReader& operator=(const SndfileReader&) = delete;

  const SoundFileFormat& format() const override { return format_; }
  std::int64_t read_floats(float* out, std::int64_t frames) override { return sf_readf_float(file_, out, frames); }
  std::int64_t read_integers(int* out, std::int64_t frames) override { return sf_readf_int(file_, out, frames); }
  bool failed() const override { return sf_error(file_) != SF_ERR_NO_ERROR; }
  std::string error_text() const override { return sf_strerror(file_); }

 private:
  SNDFILE* file_;
  SoundFileFormat format_;
};

}  // namespace
}  // namespace kestro::platform

// The caller owns the file; null with `error` set when it cannot be opened.
KESTRO_MODULE_EXPORT kestro::platform::SoundFile* kestro_sndfile_open(const char* path, std::string* error) {
  try {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) {
      *error = sf_strerror(nullptr);
      return nullptr;
    }
    return new kestro::platform::SndfileReader(file, info);
  } catch (...) {
    *error = "out of memory";
    return nullptr;
  }
}

/*
 * Resolves the sherpa-onnx C functions by name from the dynamically loaded library, once per
 * process. `load` fills each member of `SherpaOnnxApi` through `resolve`. `sherpa_onnx` keeps that
 * first outcome, success or error, in a static.
 */
#include "ffi/sherpa_onnx.hpp"

#include "platform/backend_module.hpp"

namespace kestro::ffi {

namespace {

template <class Fn>
Status resolve(Fn*& slot, const char* name) {
  // The library's name is the member name with the prefix added: `DecodeOfflineStream` is looked
  // up as `SherpaOnnxDecodeOfflineStream`.
  auto address = platform::module_function<Fn>(kSherpaOnnxLibrary, std::string("SherpaOnnx") + name);
  if (!address) return std::unexpected(address.error());
  slot = *address;
  return {};
}

Result<SherpaOnnxApi> load() {
  SherpaOnnxApi api{};
#define KESTRO_SHERPA_SLOT(name) KESTRO_TRY(resolve(api.name, #name))
  KESTRO_SHERPA_SLOT(CreateOfflineRecognizer);
  KESTRO_SHERPA_SLOT(DestroyOfflineRecognizer);
  KESTRO_SHERPA_SLOT(CreateOfflineStream);
  KESTRO_SHERPA_SLOT(AcceptWaveformOffline);
  KESTRO_SHERPA_SLOT(DecodeOfflineStream);
  KESTRO_SHERPA_SLOT(GetOfflineStreamResultAsJson);
  KESTRO_SHERPA_SLOT(DestroyOfflineStreamResultJson);
  KESTRO_SHERPA_SLOT(DestroyOfflineStream);
  KESTRO_SHERPA_SLOT(GetVersionStr);
#undef KESTRO_SHERPA_SLOT
  return api;
}

}  // namespace

Result<const SherpaOnnxApi*> sherpa_onnx() {
  static const Result<SherpaOnnxApi> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace kestro::ffi

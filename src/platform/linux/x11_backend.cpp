#include "platform/linux/x11_backend.hpp"

#include "platform/backend_module.hpp"

namespace kestro::platform::x11 {

std::unique_ptr<KeySink> open_xtest_key_sink(const std::string& display_name) {
  auto open = module_function<KeySink*(const char*)>(kModuleFile, "kestro_x11_open_key_sink");
  if (!open) return nullptr;
  return std::unique_ptr<KeySink>((*open)(display_name.c_str()));
}

bool display_offers_xtest(const std::string& display_name) {
  auto offers = module_function<bool(const char*)>(kModuleFile, "kestro_x11_display_offers_xtest");
  return offers && (*offers)(display_name.c_str());
}

Result<std::unique_ptr<HotkeyLayer>> open_hotkey_layer(const HotkeyLayerOptions& options) {
  auto open = module_function<HotkeyLayer*(const char*, bool, std::string*)>(kModuleFile,
                                                                              "kestro_x11_open_hotkey_layer");
  if (!open) return fail(open.error());
  std::string error;
  HotkeyLayer* layer = (*open)(options.display_name.c_str(), options.detectable_repeat, &error);
  if (!layer) return fail(std::move(error));
  return std::unique_ptr<HotkeyLayer>(layer);
}

}  // namespace kestro::platform::x11

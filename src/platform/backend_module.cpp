#include "platform/backend_module.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace kestro::platform {

namespace {

struct LoadedModules {
  std::mutex mutex;
  // Handles are never closed: code and objects of a module may be in use until the process ends.
  std::map<std::string, void*> handles;
};

LoadedModules& loaded_modules() {
  static auto* modules = new LoadedModules();
  return *modules;
}

std::string last_dl_error() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

Result<void*> module_symbol(const std::string& file, const std::string& symbol) {
  auto& modules = loaded_modules();
  std::lock_guard lock(modules.mutex);
  auto found = modules.handles.find(file);
  if (found == modules.handles.end()) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail("load " + file, last_dl_error());
    found = modules.handles.emplace(file, handle).first;
  }
  dlerror();
  void* address = dlsym(found->second, symbol.c_str());
  if (!address) return fail("load " + file, "symbol " + symbol + " not found");
  return address;
}

}  // namespace kestro::platform

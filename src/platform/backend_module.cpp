#include "platform/backend_module.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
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

// The lib/ folder beside the program, held open from the start of the process (-1 when there is none, as
// for the build's own programs, which find the modules along their run path). An installed update
// exchanges the bundle folders under a running program: from then on its run path ($ORIGIN/lib, a path
// as text) names the new version's modules, while this descriptor still names the folder the program
// came from, so a module first used after the exchange is still one of its own version.
int open_module_folder() {
  char program[PATH_MAX];
  if (!::realpath("/proc/self/exe", program)) return -1;
  const std::filesystem::path folder = std::filesystem::path(program).parent_path() / "lib";
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int module_folder() {
  static const int folder = open_module_folder();
  return folder;
}

// Taken while the process starts, before anything could have exchanged the folders.
[[maybe_unused]] const int module_folder_at_start = module_folder();

// A bare module name that lies in the program's own lib/ folder is opened through the folder's
// descriptor; the module's own $ORIGIN then names that folder too, so what it needs comes from there.
std::string module_path(const std::string& file) {
  const int folder = module_folder();
  if (folder < 0 || file.find('/') != std::string::npos) return file;
  if (::faccessat(folder, file.c_str(), F_OK, 0) != 0) return file;
  return "/proc/self/fd/" + std::to_string(folder) + "/" + file;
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
    void* handle = dlopen(module_path(file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail("load " + file, last_dl_error());
    found = modules.handles.emplace(file, handle).first;
  }
  dlerror();
  void* address = dlsym(found->second, symbol.c_str());
  if (!address) return fail("load " + file, "symbol " + symbol + " not found");
  return address;
}

}  // namespace kestro::platform

#include "platform/backend_module.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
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

// The lib/ folder beside the program, held open from the start of the process (descriptor -1 when there is
// none, as for the test programs of the build, which find the modules along their run path). A program
// with a folder of its own (the build's `kestro` in <build>/lib, an installed bundle in its lib/) loads
// every module from it and from nowhere else: its run path may name the modules of another build or
// version. An installed update exchanges the bundle folders under a running program: from then on its run
// path ($ORIGIN/lib, a path as text) names the new version's modules, while this descriptor still names
// the folder the program came from, so a module first used after the exchange is still one of its own.
struct ModuleFolder {
  int descriptor = -1;
  std::filesystem::path path;
};

ModuleFolder open_module_folder() {
  char program[PATH_MAX];
  if (!::realpath("/proc/self/exe", program)) return {};
  ModuleFolder folder{-1, std::filesystem::path(program).parent_path() / "lib"};
  folder.descriptor = ::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return folder;
}

const ModuleFolder& module_folder() {
  static const ModuleFolder folder = open_module_folder();
  return folder;
}

// Taken while the process starts, before anything could have exchanged the folders.
[[maybe_unused]] const ModuleFolder& module_folder_at_start = module_folder();

// What dlopen is given for a module: a path with a "/" as it is; a bare name through the descriptor of
// the program's own folder (the module's own $ORIGIN then names that folder too, so what it needs comes
// from there), or along the run path when the program has no folder. A bare name missing from the
// program's own folder is an error that names the path it was looked for at.
Result<std::string> module_path(const std::string& file) {
  const ModuleFolder& folder = module_folder();
  if (folder.descriptor < 0 || file.find('/') != std::string::npos) return file;
  if (::faccessat(folder.descriptor, file.c_str(), F_OK, 0) != 0) {
    return fail((folder.path / file).string(), std::strerror(errno));
  }
  return "/proc/self/fd/" + std::to_string(folder.descriptor) + "/" + file;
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
    auto path = module_path(file);
    if (!path) return fail("load " + file, path.error());
    void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail("load " + file, last_dl_error());
    found = modules.handles.emplace(file, handle).first;
  }
  dlerror();
  void* address = dlsym(found->second, symbol.c_str());
  if (!address) return fail("load " + file, "symbol " + symbol + " not found");
  return address;
}

}  // namespace kestro::platform

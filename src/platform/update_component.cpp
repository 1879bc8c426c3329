#include "platform/update_component.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/backend_module.hpp"

namespace kestro::platform {
namespace {

constexpr const char* kUpdaterModule = "libkestro_updater.so";

using BuilderFactory = UpdaterBuilder*(const SelfUpdateOptions*);
using ExecEntry = void(const SelfUpdateOptions*);

class ModuleSelfUpdate final : public SelfUpdate {
 public:
  explicit ModuleSelfUpdate(SelfUpdateOptions options) : options_(std::move(options)) {}

  Result<std::unique_ptr<UpdaterBuilder>> updater_builder() override {
    auto factory = module_function<BuilderFactory>(kUpdaterModule, "kestro_updater_builder");
    KESTRO_TRY(factory);
    std::unique_ptr<UpdaterBuilder> builder((*factory)(&options_));
    if (!builder) return fail("the updater module could not create a builder");
    return builder;
  }

  void exec_installed_bundle() override {
    auto entry = module_function<ExecEntry>(kUpdaterModule, "kestro_updater_exec_installed");
    if (entry) (*entry)(&options_);
    std::fprintf(stderr, "restart failed: %s\n", entry ? "exec returned" : entry.error().c_str());
    std::fflush(stderr);
    ::_exit(1);
  }

 private:
  SelfUpdateOptions options_;
};

}  // namespace

std::optional<std::filesystem::path> running_executable_dir() {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return std::nullopt;
  return executable.parent_path();
}

std::shared_ptr<SelfUpdate> linux_self_update(SelfUpdateOptions options) {
  return std::make_shared<ModuleSelfUpdate>(std::move(options));
}

}  // namespace kestro::platform

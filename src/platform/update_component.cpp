/*
 * Implements SelfUpdate by looking up two functions of the updater backend module by name and
 * passing each a pointer to this object's options. used_ records whether a builder was asked for,
 * and exec_installed_bundle calls into the module only then.
 */
#include "platform/update_component.hpp"

#include <unistd.h>

#include <atomic>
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
    // This is set before the builder is made, so a failed creation still counts as use.
    used_.store(true);
    std::unique_ptr<UpdaterBuilder> builder((*factory)(&options_));
    if (!builder) return fail("the updater module could not create a builder");
    return builder;
  }

  void exec_installed_bundle() override {
    // Nothing was installed by a process that never loaded the component.
    if (!used_.load()) return;
    auto entry = module_function<ExecEntry>(kUpdaterModule, "kestro_updater_exec_installed");
    if (entry) (*entry)(&options_);
    // The entry returns only when the exec failed, and then the process cannot go on; _exit skips
    // stdio flushing, hence the explicit fflush.
    std::fprintf(stderr, "restart failed: %s\n", entry ? "exec returned" : entry.error().c_str());
    std::fflush(stderr);
    ::_exit(1);
  }

 private:
  SelfUpdateOptions options_;
  std::atomic<bool> used_{false};
};

}  // namespace

std::shared_ptr<SelfUpdate> linux_self_update(SelfUpdateOptions options) {
  return std::make_shared<ModuleSelfUpdate>(std::move(options));
}

}  // namespace kestro::platform

#pragma once
// A self-update facility for tests: answers from what the test set, records every call in order, and can
// hold downloads until released so that tests see the phase in between.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/update_component.hpp"

namespace kestro::platform {

class FakeSelfUpdate final : public SelfUpdate, public std::enable_shared_from_this<FakeSelfUpdate> {
 public:
  FakeSelfUpdate();

  // Answers of the next calls (each stays until changed); a download's bytes are put in an archive file.
  void set_builder_error(std::optional<std::string> error);
  void set_build_error(std::optional<std::string> error);
  void set_check(Result<std::optional<UpdateRelease>> answer);
  void set_download(Result<std::vector<std::uint8_t>> answer);
  void set_install(Status answer);
  // Runs inside every install, before it answers (to look at the engine or the phase meanwhile).
  void on_install(std::function<void()> observer);

  // Downloads wait until released; `wait_for_held_download` blocks until one is waiting.
  void hold_downloads();
  void release_downloads();
  void wait_for_held_download();

  // "builder", "set_endpoints <address>", "build", "check", "download <version>", "install <version>
  // <bytes>", "exec".
  std::vector<std::string> calls() const;
  int count(std::string_view call_prefix) const;

  Result<std::unique_ptr<UpdaterBuilder>> updater_builder() override;
  void exec_installed_bundle() override;

  // Used by the fake's builder and updater.
  void record(std::string call);
  Result<std::unique_ptr<Updater>> build_updater();
  Result<std::optional<UpdateRelease>> check();
  Result<UpdateArchive> download(const UpdateRelease& release);
  Status install(const UpdateRelease& release, const UpdateArchive& archive);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::optional<std::string> builder_error_;
  std::optional<std::string> build_error_;
  Result<std::optional<UpdateRelease>> check_answer_;
  Result<std::vector<std::uint8_t>> download_answer_;
  Status install_answer_;
  std::function<void()> install_observer_;
  bool holding_ = false;
  int held_ = 0;
};

}  // namespace kestro::platform

/*
 * Stands in for the platform self-update service in tests. A FakeSelfUpdate hands out a builder,
 * the builder hands out an updater, and both forward every call back to the FakeSelfUpdate. Each
 * call is first appended to a text log and then answered from the values the test last set, all
 * under one mutex. Downloads can be parked on a condition variable until the test releases them,
 * and a count of parked downloads lets a test wait until one is actually blocked. The fake must be
 * owned by a std::shared_ptr, because it gives its builder and updater shared_from_this.
 */
#include "platform/fake_update_component.hpp"

namespace kestro::platform {
namespace {

class FakeUpdater final : public Updater {
 public:
  explicit FakeUpdater(std::shared_ptr<FakeSelfUpdate> owner) : owner_(std::move(owner)) {}
  Result<std::optional<UpdateRelease>> check() override { return owner_->check(); }
  // The chunk and finished callbacks are unnamed and not invoked, so a download through this fake
  // reports no progress.
  Result<UpdateArchive> download(const UpdateRelease& release, const DownloadChunkCallback&,
                                 const DownloadFinishedCallback&) override {
    return owner_->download(release);
  }
  Status install(const UpdateRelease& release, const UpdateArchive& archive) override {
    return owner_->install(release, archive);
  }

 private:
  std::shared_ptr<FakeSelfUpdate> owner_;
};

class FakeBuilder final : public UpdaterBuilder {
 public:
  explicit FakeBuilder(std::shared_ptr<FakeSelfUpdate> owner) : owner_(std::move(owner)) {}
  Status set_endpoints(std::vector<std::string> endpoints) override {
    std::string call = "set_endpoints";
    // Records the endpoints space-separated, so {"a","b"} logs "set_endpoints a b", and the call
    // always succeeds.
    for (const auto& endpoint : endpoints) call += " " + endpoint;
    owner_->record(std::move(call));
    return {};
  }
  Result<std::unique_ptr<Updater>> build() override { return owner_->build_updater(); }

 private:
  std::shared_ptr<FakeSelfUpdate> owner_;
};

}  // namespace

// By default a check finds no release and a download succeeds with zero bytes.
FakeSelfUpdate::FakeSelfUpdate() : check_answer_(std::optional<UpdateRelease>()), download_answer_(std::vector<std::uint8_t>()) {}

void FakeSelfUpdate::set_builder_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  builder_error_ = std::move(error);
}
void FakeSelfUpdate::set_build_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(error);
}
void FakeSelfUpdate::set_check(Result<std::optional<UpdateRelease>> answer) {
  std::lock_guard lock(mutex_);
  check_answer_ = std::move(answer);
}
void FakeSelfUpdate::set_download(Result<std::vector<std::uint8_t>> answer) {
  std::lock_guard lock(mutex_);
  download_answer_ = std::move(answer);
}
void FakeSelfUpdate::set_install(Status answer) {
  std::lock_guard lock(mutex_);
  install_answer_ = std::move(answer);
}
void FakeSelfUpdate::on_install(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  install_observer_ = std::move(observer);
}

void FakeSelfUpdate::hold_downloads() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}
void FakeSelfUpdate::release_downloads() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  // Notifies only after the lock is released, so woken downloads can take the mutex at once; each
  // parked download then rechecks holding_ and returns.
  changed_.notify_all();
}
void FakeSelfUpdate::wait_for_held_download() {
  std::unique_lock lock(mutex_);
  // held_ only stays above zero while a download is parked. Without hold_downloads, download
  // increments and decrements it under one lock hold, so this call keeps blocking until a held
  // download arrives.
  changed_.wait(lock, [this] { return held_ > 0; });
}

std::vector<std::string> FakeSelfUpdate::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
int FakeSelfUpdate::count(std::string_view call_prefix) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // Matches by prefix: after "download 1.0" and "download 1.1", count("download") is 2 and
  // count("download 1.1") is 1.
  for (const auto& call : calls_) n += call.starts_with(call_prefix) ? 1 : 0;
  return n;
}

void FakeSelfUpdate::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

Result<std::unique_ptr<UpdaterBuilder>> FakeSelfUpdate::updater_builder() {
  // record takes the mutex itself and std::mutex is not recursive, so here and in the methods
  // below it is called before the lock is taken.
  record("builder");
  std::lock_guard lock(mutex_);
  if (builder_error_) return fail(*builder_error_);
  // shared_from_this keeps the fake alive as long as the builder lives; it throws if no shared_ptr
  // owns the fake.
  return std::unique_ptr<UpdaterBuilder>(std::make_unique<FakeBuilder>(shared_from_this()));
}

void FakeSelfUpdate::exec_installed_bundle() { record("exec"); }

Result<std::unique_ptr<Updater>> FakeSelfUpdate::build_updater() {
  record("build");
  std::lock_guard lock(mutex_);
  if (build_error_) return fail(*build_error_);
  return std::unique_ptr<Updater>(std::make_unique<FakeUpdater>(shared_from_this()));
}

Result<std::optional<UpdateRelease>> FakeSelfUpdate::check() {
  record("check");
  std::lock_guard lock(mutex_);
  return check_answer_;
}

Result<UpdateArchive> FakeSelfUpdate::download(const UpdateRelease& release) {
  record("download " + release.version);
  std::unique_lock lock(mutex_);
  // Counts itself as parked and wakes wait_for_held_download before waiting. The wait releases the
  // mutex, so meanwhile tests can still set answers or read calls.
  ++held_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !holding_; });
  --held_;
  if (!download_answer_) return fail(download_answer_.error());
  std::error_code ec;
  // Uses the non-throwing overload, so a missing temp directory gives an empty path instead of an
  // exception.
  return UpdateArchive::holding(std::filesystem::temp_directory_path(ec), *download_answer_);
}

Status FakeSelfUpdate::install(const UpdateRelease& release, const UpdateArchive& archive) {
  record("install " + release.version + " " + std::to_string(archive.size()));
  // The observer is copied under the lock but run outside it, so it may call calls(), a setter or
  // any other method here without deadlocking.
  std::function<void()> observer;
  {
    std::lock_guard lock(mutex_);
    observer = install_observer_;
  }
  if (observer) observer();
  std::lock_guard lock(mutex_);
  return install_answer_;
}

}  // namespace kestro::platform

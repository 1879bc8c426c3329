// The backend module "libkestro_updater.so": the Linux updater component behind
// platform/update_component.hpp. Nothing escapes it as an exception: every entry point turns one into an
// error text.

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "platform/linux/update/bundle_install.hpp"
#include "platform/linux/update/https_fetch.hpp"
#include "platform/linux/update/minisign.hpp"
#include "platform/linux/update/release_feed.hpp"
#include "platform/update_component.hpp"

namespace kestro::platform::update {
namespace {

template <class T, class Body>
Result<T> guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& ex) {
    return fail(std::string("unexpected failure: ") + ex.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}

class LinuxUpdater final : public Updater {
 public:
  LinuxUpdater(SelfUpdateOptions options, std::string endpoint, MinisignPublicKey key)
      : options_(std::move(options)), endpoint_(std::move(endpoint)), key_(key) {}

  Result<std::optional<UpdateRelease>> check() override {
    return guarded<std::optional<UpdateRelease>>([&]() -> Result<std::optional<UpdateRelease>> {
      const UpdateLimits& limits = options_.limits;
      FetchRequest request =
          request_to(expand_feed_address(endpoint_, options_), limits.check_timeout, limits.max_feed_bytes, "feed answer");
      auto answer = fetch(request);
      KESTRO_TRY(answer);
      if (answer->status == 204) return std::optional<UpdateRelease>();
      if (answer->status < 200 || answer->status >= 300) {
        return fail("the update feed answered with status " + std::to_string(answer->status));
      }
      const std::string_view text(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
      auto release = parse_release(text, options_);
      KESTRO_TRY(release);
      return newer_release(std::move(*release), options_.current_version);
    });
  }

  Result<UpdateArchive> download(const UpdateRelease& release, const DownloadChunkCallback& on_chunk,
                                 const DownloadFinishedCallback& on_finished) override {
    return guarded<UpdateArchive>([&]() -> Result<UpdateArchive> {
      const UpdateLimits& limits = options_.limits;
      // On disk from the first byte: the process holds a piece at a time, whatever the server sends.
      auto archive = UpdateArchive::create_in(download_folder());
      KESTRO_TRY(archive);
      FetchRequest request =
          request_to(release.url, limits.download_timeout, limits.max_archive_bytes, "update archive");
      request.min_rate = limits.min_download_rate;
      request.slow_window = limits.slow_download_window;
      request.on_chunk = &on_chunk;
      request.body_file = &*archive;
      auto answer = fetch(request);
      KESTRO_TRY(answer);
      if (answer->status < 200 || answer->status >= 300) {
        return fail("the update archive request answered with status " + std::to_string(answer->status));
      }
      if (on_finished) on_finished();
      KESTRO_TRY(verify_signature(*archive, release.signature, key_));
      return std::move(*archive);
    });
  }

  Status install(const UpdateRelease& release, const UpdateArchive& archive) override {
    return guarded<void>([&] { return install_bundle(options_, release.version, archive); });
  }

 private:
  FetchRequest request_to(std::string url, std::chrono::milliseconds total_timeout, std::uint64_t max_body,
                          std::string body_name) const {
    FetchRequest request;
    request.url = std::move(url);
    request.user_agent = "kestro/" + options_.current_version;
    request.trusted_ca_pem = &options_.trusted_ca_pem;
    request.connect_timeout = options_.limits.connect_timeout;
    request.total_timeout = total_timeout;
    request.max_redirects = options_.limits.max_redirects;
    request.max_body = max_body;
    request.body_name = std::move(body_name);
    return request;
  }

  std::filesystem::path download_folder() const {
    if (!options_.download_dir.empty()) return options_.download_dir;
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec);
  }

  SelfUpdateOptions options_;
  std::string endpoint_;
  MinisignPublicKey key_;
};

class LinuxUpdaterBuilder final : public UpdaterBuilder {
 public:
  explicit LinuxUpdaterBuilder(SelfUpdateOptions options) : options_(std::move(options)) {}

  Status set_endpoints(std::vector<std::string> endpoints) override {
    if (endpoints.size() != 1) return fail("exactly one update endpoint is supported");
    endpoint_ = std::move(endpoints.front());
    return {};
  }

  Result<std::unique_ptr<Updater>> build() override {
    return guarded<std::unique_ptr<Updater>>([&]() -> Result<std::unique_ptr<Updater>> {
      auto key = parse_public_key(options_.pubkey);
      KESTRO_TRY(key);
      if (endpoint_.empty()) return fail("no update endpoint is set");
      return std::unique_ptr<Updater>(std::make_unique<LinuxUpdater>(options_, endpoint_, *key));
    });
  }

 private:
  SelfUpdateOptions options_;
  std::string endpoint_;
};

}  // namespace
}  // namespace kestro::platform::update

using kestro::platform::SelfUpdateOptions;

extern "C" __attribute__((visibility("default"))) kestro::platform::UpdaterBuilder* kestro_updater_builder(
    const SelfUpdateOptions* options) {
  try {
    return new kestro::platform::update::LinuxUpdaterBuilder(*options);
  } catch (...) {
    return nullptr;
  }
}

// Does not return when the exec succeeds; otherwise prints why and ends the process with status 1.
extern "C" __attribute__((visibility("default"))) void kestro_updater_exec_installed(const SelfUpdateOptions* options) {
  std::string failure = "unexpected failure";
  try {
    failure = kestro::platform::update::exec_installed_bundle(*options);
  } catch (...) {
  }
  std::fprintf(stderr, "restart failed: %s\n", failure.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Verifies `data` against a base64 Minisign signature file and public key file. Returns 0 when it holds,
// else 1 with the reason in `error` (cut to `error_size`).
extern "C" __attribute__((visibility("default"))) int kestro_updater_verify(const unsigned char* data,
                                                                           std::size_t size, const char* signature,
                                                                           const char* pubkey, char* error,
                                                                           std::size_t error_size) {
  using namespace kestro::platform::update;
  auto outcome = guarded<void>([&]() -> kestro::Status {
    auto key = parse_public_key(pubkey);
    KESTRO_TRY(key);
    return verify_signature({data, size}, signature, *key);
  });
  if (outcome) return 0;
  if (error && error_size > 0) std::snprintf(error, error_size, "%s", outcome.error().c_str());
  return 1;
}

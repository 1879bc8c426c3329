#pragma once
// The updater with its real Linux component (the backend module) against a loopback HTTPS feed signed
// by a test CA, a key pair made for the test, and an installed bundle in a temporary folder.

#include <memory>
#include <string>

#include "support/https_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/update_fixtures.hpp"
#include "support/updater_rig.hpp"
#include "updater/config.hpp"

namespace kestro::testing {

inline const std::string kFeedPath = "/update/v1/stable/linux/x86_64/0.1.96";
inline const std::string kArchivePath = "/download/kestro-0.2.0.tar.gz";

struct ComponentRigOptions {
  std::string current_version = "0.1.96";
  std::string pubkey;  // empty: the rig's own key
  platform::UpdateLimits limits = [] {
    platform::UpdateLimits limits;
    limits.connect_timeout = std::chrono::seconds(10);
    limits.check_timeout = std::chrono::seconds(20);
    limits.download_timeout = std::chrono::seconds(30);
    return limits;
  }();
  bool installed_bundle = true;
};

class ComponentRig {
 public:
  explicit ComponentRig(ComponentRigOptions options = {});

  UpdaterRig& rig() { return *rig_; }
  app::HeadlessApp& app() { return rig_->app(); }
  HttpsTestServer& server() { return server_; }
  const SigningKey& key() const { return key_; }
  const std::filesystem::path& apps() const { return apps_.path(); }
  const std::filesystem::path& bundle() const { return bundle_; }
  const updater::UpdaterConfig& config() const { return config_; }
  platform::SelfUpdateOptions facility_options() const { return facility_options_; }

  // The feed answers with this release description (JSON text).
  void feed(int status, std::string body);
  // The feed offers `version` at the archive path with `signature`, which serves `archive`.
  void offer(const std::string& version, const std::string& archive, const std::string& signature);
  // A good archive of version 0.2.0, offered and signed.
  std::string offer_good_update();

 private:
  TestCa ca_;
  HttpsTestServer server_{ca_};
  SigningKey key_;
  TempDir apps_;
  std::filesystem::path bundle_;
  updater::UpdaterConfig config_;
  platform::SelfUpdateOptions facility_options_;
  std::unique_ptr<UpdaterRig> rig_;
};

std::string release_json(const std::string& version, const std::string& url, const std::string& signature);

}  // namespace kestro::testing

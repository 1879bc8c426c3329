/*
 * Builds a full updater test fixture: a temporary apps folder with a "Kestro" bundle, an HTTPS
 * test server whose origin becomes the feed endpoint, and an UpdaterRig wired to the Linux
 * self-update component. The constructor must fill config_ and facility_options_ before creating
 * rig_, because the rig options copy both. The feed, offer and offer_good_update methods script
 * server replies so that a test can then run a check and a download.
 */
#include "updater_component/component_rig.hpp"

#include "app/json.hpp"

namespace kestro::testing {

ComponentRig::ComponentRig(ComponentRigOptions options) : bundle_(apps_ / "Kestro") {
  if (options.installed_bundle) {
    write_bundle(bundle_, "0.1.96", some_elf_program());
  } else {
    std::filesystem::create_directories(bundle_);
  }
  // The endpoint keeps its placeholders; feed scripts the expanded path with linux, x86_64 and
  // current_version, so a test that changes current_version still reaches its scripted reply.
  config_.endpoint = server_.origin() + "/update/v1/stable/{{target}}/{{arch}}/{{current_version}}";
  config_.product_host = "127.0.0.1";
  // An empty pubkey option selects the rig's own key, which is the key offer_good_update signs
  // with.
  config_.pubkey = options.pubkey.empty() ? key_.pubkey() : options.pubkey;
  config_.trusted_ca_pem = ca_.ca_pem();
  config_.limits = options.limits;
  facility_options_ = updater::self_update_options(config_, {"kestro"});
  facility_options_.bundle_dir = bundle_;
  facility_options_.current_version = options.current_version;
  UpdaterRigOptions rig_options;
  rig_options.config = config_;
  rig_options.facility = platform::linux_self_update(facility_options_);
  rig_ = std::make_unique<UpdaterRig>(rig_options);
}

void ComponentRig::feed(int status, std::string body) {
  server_.script("/update/v1/stable/linux/x86_64/" + facility_options_.current_version,
                 {Reply::with_status(status, std::move(body))});
}

void ComponentRig::offer(const std::string& version, const std::string& archive, const std::string& signature) {
  feed(200, release_json(version, server_.url(kArchivePath), signature));
  server_.script(kArchivePath, {Reply::with_status(200, archive)});
}

std::string ComponentRig::offer_good_update() {
  const std::string archive = tar_gz(bundle_entries("0.2.0", some_elf_program()));
  offer("0.2.0", archive, key_.signature(archive));
  return archive;
}

std::string release_json(const std::string& version, const std::string& url, const std::string& signature) {
  Json release = {{"version", version}, {"notes", "Faster start."}, {"pub_date", "2026-12-01T00:00:00Z"},
                  {"url", url}, {"signature", signature}};
  return release.dump();
}

}  // namespace kestro::testing

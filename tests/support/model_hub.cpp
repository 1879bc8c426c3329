/*
 * Fakes a model hub from two HTTPS test servers and builds catalogues over it. publish scripts the
 * hub to redirect a resolve path to a fresh blob, numbered by blobs_, and scripts the content
 * server to serve that blob's bytes. hub_entry and publish_entry give an entry files whose sizes
 * and digests match those bytes, so downloads of them verify. hub_catalogue_rules turns entries
 * into the rules the program would take from its compiled catalogue, with pins looked up in a
 * shared copy of those entries.
 */
#include "support/model_hub.hpp"

#include <memory>

#include <openssl/evp.h>

#include "model_download/store.hpp"

namespace kestro::testing {
namespace md = model_download;

ModelHub::ModelHub(const TestCa& ca) : hub_(ca), content_(ca) {}

std::string ModelHub::origin() const { return "https://localhost:" + std::to_string(hub_.port()); }

std::string ModelHub::resolve_path(const std::string& repo, const std::string& revision, const std::string& path) {
  return "/" + repo + "/resolve/" + revision + "/" + path;
}

std::string ModelHub::publish(const std::string& repo, const std::string& revision, const std::string& path,
                              std::string bytes) {
  // Each call takes a new blob path: the first is "/blobs/1", the second "/blobs/2", so two
  // published files never share one.
  const std::string blob = "/blobs/" + std::to_string(++blobs_);
  // As the hub's content hosts do, the address carries a signature that the client passes on untouched.
  Reply moved = Reply::with_status(302);
  moved.location = content_.url(blob + "?expires=1&signature=abc");
  hub_.script(resolve_path(repo, revision, path), {moved});
  content_.script(blob, {Reply::ranged(std::move(bytes))});
  return blob;
}

md::CatalogueEntry hub_entry(md::CatalogueEntry entry, const std::vector<HubFile>& files) {
  // Files already on the entry are dropped, so the entry lists just `files`, in their order.
  entry.files.clear();
  for (const auto& file : files) {
    entry.files.push_back({file.role, file.path, file.bytes.size(), sha256_of(file.bytes)});
  }
  return entry;
}

md::CatalogueEntry publish_entry(ModelHub& hub, md::CatalogueEntry entry, const std::vector<HubFile>& files) {
  for (const auto& file : files) hub.publish(entry.repo, entry.revision, file.path, file.bytes);
  return hub_entry(std::move(entry), files);
}

md::CatalogueRules hub_catalogue_rules(const std::vector<md::CatalogueEntry>& entries, const std::string& hub_origin) {
  // The copy is shared with the pin lookup, which lives on inside the returned rules after this
  // call.
  auto table = std::make_shared<const std::vector<md::CatalogueEntry>>(entries);
  const std::string text = md::catalogue_text(*table, md::CatalogueAddresses{hub_origin, false});
  md::PinLookup pins = [table](std::string_view id, std::string_view role) { return md::pin_in(*table, id, role); };
  // Looked up once here; without a smart-turn entry, resolving it later reports Unavailable.
  const std::optional<md::FilePin> smart_turn_pin = pins(md::kSmartTurnId, md::kSmartTurnRole);
  return md::CatalogueRules{
      .compiled_manifest = [text]() -> md::DownloadResult<md::Manifest> {
        // The text is verified again on each call, giving a fresh manifest each time.
        auto manifest = md::verify_manifest(text);
        if (!manifest) return std::unexpected(md::DownloadError::manifest(manifest.error()));
        return std::move(*manifest);
      },
      .pinned_file = pins,
      .validate_speech_entry = [pins](const md::ModelEntry& entry) { return md::validate_speech_entry(entry, pins); },
      .validate_smart_turn_entry = [pins](const md::AssetEntry& entry) -> md::DownloadResult<md::FileEntry> {
        auto file = md::validate_smart_turn_entry(entry, pins);
        if (!file) return std::unexpected(file.error());
        return file->get();
      },
      .resolve_smart_turn =
          [smart_turn_pin](const std::filesystem::path& root)
          -> std::expected<md::ResolvedSmartTurnModel, md::SmartTurnResolveError> {
        if (!smart_turn_pin) {
          return std::unexpected(
              md::SmartTurnResolveError{md::SmartTurnResolveError::Variant::Unavailable, "missing compiled pin"});
        }
        return md::resolved_smart_turn_model_in_with_pin(root, *smart_turn_pin);
      },
  };
}

std::string sha256_of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // Each digest byte gives two digits, high half first: a byte 0xa3 gives "a3", so the 32-byte
    // SHA-256 digest gives 64 characters.
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

}  // namespace kestro::testing

/*
 * Checks how fetch_manifest_or and fetch_manifest_or_compiled handle a remote model catalogue
 * served by a scripted test server. It also checks how model_file_url turns a catalogue entry into
 * a download address, and what the built-in download configuration carries. The fixture's fallback
 * manifest carries schema version 777, so a test can tell it apart from a fetched catalogue. An
 * unusable reply must yield that fallback rather than an error. Each address row expects either
 * the address or the exact error text.
 */
#include <algorithm>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "model_download/remote_catalogue.hpp"
#include "test_catalogue.hpp"

namespace kestro::model_download::testing_net {
namespace {

using kestro::testing::Reply;

class RemoteCatalogueTest : public NetTest {
 protected:
  // The stand-in is marked so that the table can tell which copy came back.
  static DownloadResult<Manifest> marked_fallback() {
    Manifest stand_in;
    stand_in.schema_version = 777;
    return stand_in;
  }
};

TEST_F(RemoteCatalogueTest, AnUnusableCatalogueFallsBackSilently) {
  TestCatalogue catalogue;
  // Two altered copies of the test catalogue. One has an empty model list and is still accepted.
  // The other has its first asset's kind changed to "SmartTurn", which makes the whole catalogue
  // unusable.
  Manifest no_models = catalogue.manifest;
  no_models.models.clear();
  Manifest no_smart_turn = catalogue.manifest;
  no_smart_turn.assets[0].kind = "SmartTurn";
  // The head stall holds back the response headers. The body stall stops after 100 KiB of a 300
  // KiB white-space prefix. Both rows therefore fail by timeout rather than by parsing.
  Reply stalled_head = Reply::with_status(200, catalogue_json(catalogue.manifest));
  stalled_head.stall_head = true;
  Reply stalled_body = Reply::with_status(200, std::string(300 * 1024, ' ') + catalogue_json(catalogue.manifest));
  stalled_body.stall_after = 100 * 1024;
  const std::string complete = catalogue_json(catalogue.manifest);
  // Leading spaces pad the JSON to exactly kCatalogueBodyLimit bytes, so the accepted row sits on
  // the limit. Prefixing one more space puts the last row one byte over.
  const std::string at_limit = std::string(kCatalogueBodyLimit - complete.size(), ' ') + complete;
  struct Case {
    const char* name;
    Reply reply;
    bool fetched_used;
  };
  const std::vector<Case> cases = {
      {"404", Reply::with_status(404), false},
      {"500", Reply::with_status(500, catalogue_json(catalogue.manifest)), false},
      {"head stalls", stalled_head, false},
      {"body stalls", stalled_body, false},
      {"not JSON", Reply::with_status(200, "<html>"), false},
      {"no Smart Turn asset", Reply::with_status(200, catalogue_json(no_smart_turn)), false},
      {"Smart Turn asset and no models", Reply::with_status(200, catalogue_json(no_models)), true},
      {"complete", Reply::with_status(200, complete), true},
      {"4 MiB with white space", Reply::with_status(200, at_limit), true},
      {"one byte over 4 MiB", Reply::with_status(200, " " + at_limit), false},
  };
  DownloadConfig config = test_config();
  // The spaces and newline around the URL must be trimmed before the request; otherwise every row
  // would fall back and the fetched rows would fail.
  config.catalogue_url = "  " + config.catalogue_url + "\n";
  auto client = http_client(config).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script("/models/v1/models.json", {c.reply});
    auto manifest = fetch_manifest_or(client, config, marked_fallback);
    ASSERT_TRUE(manifest);
    // The marker must be absent exactly when the row expects the fetched catalogue; a missing
    // result fails the ASSERT above instead.
    EXPECT_EQ(manifest->schema_version == std::optional<std::uint32_t>(777), !c.fetched_used);
  }
  // Releases the replies held by stall_head and stall_after once the loop no longer needs them.
  server.release_stalls();

  // When the catalogue answers 404, fetch_manifest_or_compiled must fall back to the compiled-in
  // manifest, compared here by its number of models.
  server.script("/models/v1/models.json", {Reply::with_status(404)});
  auto compiled = fetch_manifest_or_compiled(client, config);
  ASSERT_TRUE(compiled);
  EXPECT_EQ(compiled->models.size(), compiled_manifest()->models.size());
}

TEST_F(RemoteCatalogueTest, WithoutACatalogueUrlTheStandInIsUsedWithoutARequest) {
  TestCatalogue catalogue;
  // A valid catalogue is scripted, so any request would both show in requests() and replace the
  // marked fallback.
  server.script("/models/v1/models.json", {Reply::with_status(200, catalogue_json(catalogue.manifest))});
  // An empty URL and one made only of white space are both treated as no URL.
  for (const char* empty : {"", " \t\n"}) {
    DownloadConfig config = test_config();
    config.catalogue_url = empty;
    auto client = http_client(config).value();
    auto manifest = fetch_manifest_or(client, config, marked_fallback);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->schema_version, std::optional<std::uint32_t>(777));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(ModelFileUrl, AcceptsAbsoluteAddressesAndServerPaths) {
  struct Case {
    std::string base;
    std::string url;
    std::string expected;  // the address, or the error's display text
  };
  // Rows expecting an error use this prefix followed by the URL exactly as given, surrounding
  // spaces included.
  const std::string unsupported = "manifest: model file encoder has unsupported url ";
  // Base and URL are trimmed of white space, and the base also loses trailing slashes. Absolute
  // http and https addresses pass as given, even without a base. Server paths need a configured
  // HTTPS base; a base of only slashes counts as non-HTTPS. Relative paths, bare "/models", other
  // schemes, an upper-case scheme, an embedded NUL and CR LF are all rejected.
  const std::vector<Case> cases = {
      {"https://m.example", "/models/a/r/e.onnx", "https://m.example/models/a/r/e.onnx"},
      {" https://m.example/// ", "/models/a/r/e.onnx", "https://m.example/models/a/r/e.onnx"},
      {"https://m.example", " https://cdn.example/e.onnx\t", "https://cdn.example/e.onnx"},
      {"", "http://plain.example/e", "http://plain.example/e"},
      {"", "http://", "http://"},
      {"", "/models/a", "manifest: model base URL is not configured"},
      {"http://m.example", "/models/a", "manifest: model base URL must use HTTPS"},
      {"///", "/models/a", "manifest: model base URL must use HTTPS"},
      {"https://m.example", "HTTPS://cdn.example/e", unsupported + "HTTPS://cdn.example/e"},
      {"https://m.example", "models/a", unsupported + "models/a"},
      {"https://m.example", "/models", unsupported + "/models"},
      {"https://m.example", "ftp://cdn.example/e", unsupported + "ftp://cdn.example/e"},
      {"https://m.example", " file:///etc/passwd ", unsupported + " file:///etc/passwd "},
      {"https://m.example", std::string("/models/a\0/../b", 15), unsupported + std::string("/models/a\0/../b", 15)},
      {"https://m.example", "https://cdn.example/e\r\nX: y", unsupported + "https://cdn.example/e\r\nX: y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Only the url changes between rows; the name encoder is what the error text quotes.
    FileEntry file{"encoder", "e.onnx", c.url, std::string(64, '0'), 1};
    auto url = model_file_url(c.base, file);
    EXPECT_EQ(url ? *url : url.error().display(), c.expected);
  }
}

}  // namespace
}  // namespace kestro::model_download::testing_net

namespace kestro::model_download {
namespace {

TEST(BuiltInDownloadConfig, CarriesTheBuildSettingsAndTheEmbeddedRoots) {
  const DownloadConfig& config = built_in_download_config();
  // Both addresses come straight from the KESTRO_MODEL_BASE_URL and KESTRO_CATALOGUE_URL build
  // definitions.
  EXPECT_EQ(config.model_base_url, KESTRO_MODEL_BASE_URL);
  EXPECT_EQ(config.catalogue_url, KESTRO_CATALOGUE_URL);
  // A build that names no model server has no catalogue to ask for.
  if (std::string(KESTRO_MODEL_BASE_URL).empty()) EXPECT_EQ(config.catalogue_url, "");
  // The embedded roots must contain at least one PEM certificate block.
  EXPECT_NE(config.trusted_roots_pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_EQ(config.timings.response, std::chrono::seconds(30));
  EXPECT_EQ(config.timings.chunk, std::chrono::seconds(90));
  EXPECT_EQ(config.timings.verify, std::chrono::seconds(300));
  EXPECT_EQ(config.timings.retry_base, std::chrono::milliseconds(250));
}

// The subjects of the certificates in a PEM bundle, one line each.
std::vector<std::string> subjects_in(const std::string& pem) {
  std::vector<std::string> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // Reading stops at the first PEM_read_bio_X509 failure, which is either the end of the buffer or
  // a block it cannot parse.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    char line[512];
    // X509_NAME_oneline writes the one-line subject form into the 512-byte buffer and cuts longer
    // names to fit.
    X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof line);
    out.emplace_back(line);
    // Each certificate is freed once its subject is copied into out. The BIO is freed once, after
    // the loop.
    X509_free(cert);
  }
  BIO_free(bio);
  return out;
}

TEST(BuiltInDownloadConfig, TheEmbeddedRootsCoverTheModelHubAndItsContentHosts) {
  // The hub and the hosts it redirects file requests to present chains that end in Amazon's first root.
  const auto subjects = subjects_in(built_in_download_config().trusted_roots_pem);
  // More than 50 subjects shows that a general set of roots is embedded, not only the one root
  // checked below.
  EXPECT_GT(subjects.size(), 50u);
  EXPECT_NE(std::find(subjects.begin(), subjects.end(), "/C=US/O=Amazon/CN=Amazon Root CA 1"), subjects.end());
}

}  // namespace
}  // namespace kestro::model_download

/*
 * Builds catalogue JSON text from small member lists, then checks what verify_manifest accepts,
 * rejects and reads back from it. Helpers drop, replace or repeat members of minimal file,
 * features, source, model and asset fixtures, so each case varies one thing. Later tests load the
 * compiled catalogue and check its counts, pins, digests, totals and file addresses. The final
 * tests cover validate_speech_entry and validate_smart_turn_entry against the compiled pins, the
 * plain relative path rule, and the fixed order of speech_candidates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "model_download/catalogue_table.hpp"
#include "model_download/manifest.hpp"

namespace kestro::model_download {
namespace {

// A JSON object as (member name, raw value text) pairs, so that cases can drop, replace or repeat members.
using Members = std::vector<std::pair<std::string, std::string>>;

// Names are quoted without escaping and values are pasted in as raw JSON. A comma goes before
// every member but the first, which is detected by the text being longer than the opening "{". For
// example {{"a","1"},{"b","[]"}} gives {"a":1,"b":[]}, and an empty list gives {}.
std::string object_text(const Members& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (out.size() > 1) out += ",";
    out += "\"" + name + "\":" + value;
  }
  return out + "}";
}

// Removes every member with that name, so repeated members go as well.
Members without(Members members, const std::string& name) {
  std::erase_if(members, [&](const auto& member) { return member.first == name; });
  return members;
}

// Replaces the first member with that name in place, keeping the member order, or appends it if
// absent; it never creates a duplicate.
Members with(Members members, const std::string& name, const std::string& value) {
  auto found = std::ranges::find(members, name, &Members::value_type::first);
  if (found == members.end()) {
    members.emplace_back(name, value);
  } else {
    found->second = value;
  }
  return members;
}

// Always appends, even when the name exists, which is how the duplicate-field cases are built.
Members plus(Members members, const std::string& name, const std::string& value) {
  members.emplace_back(name, value);
  return members;
}

// The smallest file the reader accepts: the digest "ab" and size 5 are only parsed here, not
// checked against any pin, and the size equals the model's totalSize of 5.
Members file_members() {
  return {{"role", R"("encoder")"},
          {"path", R"("encoder.onnx")"},
          {"url", R"("/models/m/r/encoder.onnx")"},
          {"sha256", R"("ab")"},
          {"size", "5"}};
}

Members features_members() {
  return {{"sampleRate", "16000"}, {"featDim", "80"}, {"normalizeType", R"("per_feature")"}};
}

Members source_members() { return {{"provider", R"("huggingface")"}, {"repo", R"("o/r")"}, {"revision", R"("abc")"}}; }

// Each nested object is written through object_text, so a case can swap the whole features, source
// or files value with with().
Members model_members() {
  return {{"id", R"("m")"},
          {"version", R"("1")"},
          {"format", R"("sherpa-onnx-offline-transducer")"},
          {"modelType", R"("nemo_transducer")"},
          {"features", object_text(features_members())},
          {"languages", R"(["en","de"])"},
          {"totalSize", "5"},
          {"source", object_text(source_members())},
          {"files", "[" + object_text(file_members()) + "]"}};
}

// An asset with an empty files array still parses; the smart turn checks later need the compiled
// entry, not this one.
Members asset_members() {
  return {{"kind", R"("smartTurn")"},
          {"id", R"("smart-turn-v3.2-cpu")"},
          {"version", R"("3.2")"},
          {"format", R"("onnx")"},
          {"languages", R"(["en"])"},
          {"license", R"("BSD-2-Clause")"},
          {"totalSize", "5"},
          {"source", object_text(source_members())},
          {"files", "[]"}};
}

std::string catalogue_with_model(const Members& model) { return R"({"models":[)" + object_text(model) + "]}"; }
std::string catalogue_with_asset(const Members& asset) { return R"({"assets":[)" + object_text(asset) + "]}"; }
// Replaces the model's files with a one-element array holding the given file.
std::string catalogue_with_file(const Members& file) {
  return catalogue_with_model(with(model_members(), "files", "[" + object_text(file) + "]"));
}
std::string catalogue_with_features(const Members& features) {
  return catalogue_with_model(with(model_members(), "features", object_text(features)));
}

// A row with an error expects the message to start with the common prefix and contain the
// fragment; a row without one must parse.
TEST(VerifyManifest, ReaderTable) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: parses
  };
  // 200000 nested arrays, far deeper than the reader allows, so even a member the reader skips
  // fails with a recursion error.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // 4294967296 is 2^32, one past u32; 18446744073709551615 is the largest u64 and one more fails.
  // Sizes written -0, 5.0, 1.5 or quoted all fail, so a size must be a plain unsigned integer
  // literal. 2147483648 and -2147483649 lie one past each end of i32. A NUL after "{}" is reported
  // at column 3. Unknown members are skipped even when repeated, but their nesting still counts.
  const Case cases[] = {
      {"empty object", "{}", ""},
      {"camel-case version is not read", R"({"schemaVersion":2})", ""},
      {"schema_version null", R"({"schema_version":null})", ""},
      {"schema_version as text", R"({"schema_version":"1"})", "schema_version"},
      {"schema_version negative", R"({"schema_version":-1})", "schema_version"},
      {"schema_version above u32", R"({"schema_version":4294967296})", "schema_version"},
      {"white space after the document", "{} \n\t", ""},
      {"text after the document", "{} x", "parse error"},
      {"a NUL byte and more after the document", std::string("{}\0x", 4), "trailing characters at line 1 column 3"},
      {"two documents", "{}{}", "parse error"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
      {"not an object", "[]", "struct Manifest"},
      {"models null", R"({"models":null})", "models"},
      {"model parses", catalogue_with_model(model_members()), ""},
      {"model without languages", catalogue_with_model(without(model_members(), "languages")), ""},
      {"model languages null", catalogue_with_model(with(model_members(), "languages", "null")), "languages"},
      {"model without files", catalogue_with_model(without(model_members(), "files")), "missing field `files`"},
      {"model with no files", catalogue_with_model(with(model_members(), "files", "[]")), ""},
      {"model id twice", catalogue_with_model(plus(model_members(), "id", R"("n")")), "duplicate field `id`"},
      {"model without id", catalogue_with_model(without(model_members(), "id")), "missing field `id`"},
      {"model id a number", catalogue_with_model(with(model_members(), "id", "7")), "invalid type"},
      {"model members the reader skips",
       catalogue_with_model(plus(plus(plus(model_members(), "license", R"("MIT")"), "signature", "null"), "attribution",
                                 R"({"upstream":"x","deep":[{"a":[1,2.5,null]}]})")),
       ""},
      {"unknown member given twice", catalogue_with_model(plus(plus(model_members(), "zz", "1"), "zz", "[]")), ""},
      {"unknown member deeper than the limit", catalogue_with_model(plus(model_members(), "zz", deep)), "recursion"},
      {"model totalSize at u64 maximum",
       catalogue_with_model(with(model_members(), "totalSize", "18446744073709551615")), ""},
      {"model totalSize above u64", catalogue_with_model(with(model_members(), "totalSize", "18446744073709551616")),
       "totalSize"},
      {"model without source", catalogue_with_model(without(model_members(), "source")), "missing field `source`"},
      {"source without revision",
       catalogue_with_model(with(model_members(), "source", object_text(without(source_members(), "revision")))),
       "missing field `revision`"},
      {"asset parses", catalogue_with_asset(asset_members()), ""},
      {"asset without license", catalogue_with_asset(without(asset_members(), "license")), "missing field `license`"},
      {"asset with signature and attribution",
       catalogue_with_asset(plus(plus(asset_members(), "signature", "null"), "attribution", "{}")), ""},
      {"asset kind twice", catalogue_with_asset(plus(asset_members(), "kind", R"("smartTurn")")),
       "duplicate field `kind`"},
      {"file with objectKey and sourceUrl",
       catalogue_with_file(plus(plus(file_members(), "objectKey", R"("models/x")"), "sourceUrl", R"("https://h/x")")),
       ""},
      {"file size -1", catalogue_with_file(with(file_members(), "size", "-1")), "size"},
      {"file size -0", catalogue_with_file(with(file_members(), "size", "-0")), "size"},
      {"file size 1.5", catalogue_with_file(with(file_members(), "size", "1.5")), "size"},
      {"file size 5.0", catalogue_with_file(with(file_members(), "size", "5.0")), "size"},
      {"file size quoted", catalogue_with_file(with(file_members(), "size", R"("1")")), "size"},
      {"file size null", catalogue_with_file(with(file_members(), "size", "null")), "size"},
      {"file without url", catalogue_with_file(without(file_members(), "url")), "missing field `url`"},
      {"file sha256 twice", catalogue_with_file(plus(file_members(), "sha256", R"("ab")")), "duplicate field `sha256`"},
      {"negative sample rate", catalogue_with_features(with(features_members(), "sampleRate", "-16000")), ""},
      {"sample rate above i32", catalogue_with_features(with(features_members(), "sampleRate", "2147483648")),
       "sampleRate"},
      {"feature dimension below i32", catalogue_with_features(with(features_members(), "featDim", "-2147483649")),
       "featDim"},
      {"sample rate as a fraction", catalogue_with_features(with(features_members(), "sampleRate", "16000.0")),
       "sampleRate"},
      {"features without normalizeType", catalogue_with_features(without(features_members(), "normalizeType")),
       "missing field `normalizeType`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = verify_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(manifest) << manifest.error();
    } else {
      ASSERT_FALSE(manifest);
      EXPECT_TRUE(manifest.error().starts_with("manifest parse error: ")) << manifest.error();
      // Checks only for the fragment, so the rows stay valid if the reader adds position details.
      EXPECT_NE(manifest.error().find(c.error), std::string::npos) << manifest.error();
    }
  }
}

// Absent members get defaults: no schema version, and no models or assets.
TEST(VerifyManifest, ReadsValuesAndDefaults) {
  auto empty = verify_manifest("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->schema_version);
  EXPECT_TRUE(empty->models.empty());
  EXPECT_TRUE(empty->assets.empty());

  EXPECT_EQ(verify_manifest(R"({"schema_version":7})")->schema_version, 7u);
  // Only the snake-case key is read; the camel-case one is skipped like any unknown member.
  EXPECT_FALSE(verify_manifest(R"({"schemaVersion":1})")->schema_version);

  // A negative sample rate and an id padded with spaces both parse; the reader checks types and
  // ranges, not meaning.
  auto parsed = verify_manifest(catalogue_with_model(
      with(with(model_members(), "features", object_text(with(features_members(), "sampleRate", "-16000"))), "id",
           R"(" m ")")));
  ASSERT_TRUE(parsed);
  const ModelEntry& model = parsed->models.at(0);
  EXPECT_EQ(model.id, " m ");  // texts are taken as written
  // Features compare as (sampleRate, featDim, normalizeType), and FileEntry as (role, path, url,
  // sha256, size), in the order the braces list them.
  EXPECT_EQ(model.features, (Features{-16000, 80, "per_feature"}));
  EXPECT_EQ(model.languages, (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(model.source, (Source{"huggingface", "o/r", "abc"}));
  EXPECT_EQ(model.files.at(0), (FileEntry{"encoder", "encoder.onnx", "/models/m/r/encoder.onnx", "ab", 5}));

  auto no_languages = verify_manifest(catalogue_with_model(without(model_members(), "languages")));
  ASSERT_TRUE(no_languages);
  EXPECT_TRUE(no_languages->models.at(0).languages.empty());
  // A model with no languages is never a speech candidate, whatever the language asked for.
  EXPECT_TRUE(speech_candidates(*no_languages, "en").empty());
}

// The kind must match exactly. The first asset's "SmartTurn" differs in case and is skipped, so
// the second asset, version "first", is returned and the third is never reached.
TEST(SmartTurnEntry, FirstAssetOfExactKind) {
  auto manifest = verify_manifest(R"({"assets":[)" + object_text(with(asset_members(), "kind", R"("SmartTurn")")) +
                                  "," + object_text(with(asset_members(), "version", R"("first")")) + "," +
                                  object_text(with(asset_members(), "version", R"("second")")) + "]}");
  ASSERT_TRUE(manifest);
  const AssetEntry* asset = smart_turn_entry(*manifest);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->version, "first");

  // With only the differently cased asset, no entry is found and the result is nullptr.
  auto other_kind = verify_manifest(catalogue_with_asset(with(asset_members(), "kind", R"("SmartTurn")")));
  ASSERT_TRUE(other_kind);
  EXPECT_EQ(smart_turn_entry(*other_kind), nullptr);
}

// Features are written with members in declaration order, a negative featDim survives, and parsing
// the compact text gives back an equal value.
TEST(Features, WrittenInDeclaredOrderAndReadBack) {
  const Features features{16000, -80, "whisper"};
  auto text = to_compact_form(features_to_json(features));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"sampleRate":16000,"featDim":-80,"normalizeType":"whisper"})");
  EXPECT_EQ(features_from_json(*parse_json(*text)), features);
}

// ---- The compiled catalogue ----

bool is_lower_hex(const std::string& text) {
  // Only lower-case hex passes; an empty string passes too, so callers check the length
  // separately.
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Checks the compiled catalogue against itself and the pins: three models in kSpeechModelOrder and
// one asset. For each model it checks the language count, that no language repeats, that every
// file matches its pin, and that the file sizes sum to totalSize. The 13 files cover all models
// plus the asset.
TEST(CompiledCatalogue, ParsesPassesBothChecksAndAgreesWithThePins) {
  auto manifest = compiled_manifest();
  ASSERT_TRUE(manifest) << manifest.error().display();
  ASSERT_EQ(manifest->models.size(), 3u);
  ASSERT_EQ(manifest->assets.size(), 1u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(manifest->models[i].id, kSpeechModelOrder[i]);

  const std::size_t language_counts[] = {25, 1, 99};
  std::size_t files = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const ModelEntry& model = manifest->models[i];
    SCOPED_TRACE(model.id);
    EXPECT_EQ(model.languages.size(), language_counts[i]);
    // A set the same size as the list proves no language code appears twice.
    EXPECT_EQ(std::set<std::string>(model.languages.begin(), model.languages.end()).size(), language_counts[i]);
    EXPECT_TRUE(validate_speech_entry(model)) << validate_speech_entry(model).error().display();
    std::uint64_t total = 0;
    for (const auto& file : model.files) {
      // Every role in the catalogue must have a compiled pin, and both digest and size must agree
      // with it.
      auto pin = pinned_file(model.id, file.role);
      ASSERT_TRUE(pin) << file.role;
      EXPECT_EQ(file.sha256, pin->sha256);
      EXPECT_EQ(file.size, pin->size);
      EXPECT_EQ(file.sha256.size(), 64u);
      EXPECT_TRUE(is_lower_hex(file.sha256));
      total += file.size;
      ++files;
    }
    EXPECT_EQ(total, model.total_size);
    // The source revision must be 40 lower-case hex characters.
    EXPECT_EQ(model.source.revision.size(), 40u);
    EXPECT_TRUE(is_lower_hex(model.source.revision));
  }

  const AssetEntry& asset = manifest->assets[0];
  // smart_turn_entry returns a pointer to the stored asset itself, not to a copy.
  EXPECT_EQ(smart_turn_entry(*manifest), &asset);
  EXPECT_EQ(asset.languages.size(), 23u);
  auto onnx = validate_smart_turn_entry(asset);
  ASSERT_TRUE(onnx) << onnx.error().display();
  EXPECT_EQ(onnx->get().path, "smart-turn-v3.2-cpu.onnx");
  EXPECT_EQ(onnx->get().size, 8679182u);
  // The asset has one file, so its size must equal the asset's totalSize.
  EXPECT_EQ(onnx->get().size, asset.total_size);
  EXPECT_EQ(pinned_file(asset.id, "onnx")->sha256, onnx->get().sha256);
  files += asset.files.size();
  EXPECT_EQ(files, 13u);

  const std::uint64_t totals[] = {670478772, 3248410393, 1036613791};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(manifest->models[i].total_size, totals[i]);
}

// Every file of every entry of a catalogue document, with its entry.
std::vector<std::pair<Json, Json>> files_of(const Json& document) {
  // Each pair holds a copy of the entry and of one of its files, models first and then assets.
  std::vector<std::pair<Json, Json>> out;
  for (const char* group : {"models", "assets"}) {
    for (const auto& entry : document[group]) {
      for (const auto& file : entry["files"]) out.emplace_back(entry, file);
    }
  }
  return out;
}

TEST(CompiledCatalogue, EachFileIsFetchedFromTheModelServerOrElseFromItsHubRepository) {
  auto document = parse_json(compiled_manifest_text());
  ASSERT_TRUE(document);
  // The build names a model server when its base URL is non-empty; that choice decides what each
  // file's url must be.
  const bool model_server = !std::string_view(KESTRO_MODEL_BASE_URL).empty();
  const auto files = files_of(*document);
  ASSERT_EQ(files.size(), 13u);
  for (const auto& [entry, file] : files) {
    const std::string revision = entry["source"]["revision"];
    const std::string path = file["path"];
    SCOPED_TRACE(path);
    // The object key is models/<id>/<revision>/<path>, and the hub URL is the repository's resolve
    // address at the same revision and path.
    const std::string object_key = "models/" + entry["id"].get<std::string>() + "/" + revision + "/" + path;
    const std::string source_url =
        "https://huggingface.co/" + entry["source"]["repo"].get<std::string>() + "/resolve/" + revision + "/" + path;
    EXPECT_EQ(file["objectKey"], object_key);
    EXPECT_EQ(file["sourceUrl"], source_url);
    // With a model server, url is the object key behind a leading slash; otherwise it is the hub
    // URL.
    EXPECT_EQ(file["url"], model_server ? "/" + object_key : source_url);
  }
}

TEST(CatalogueText, AddressesFilesOnTheModelServerOnlyWhenTheBuildNamesOne) {
  CatalogueEntry entry;
  entry.id = "m";
  entry.version = "1";
  entry.format = "onnx";
  entry.model_type = "whisper";
  entry.features = {16000, 80, "whisper"};
  // Here languages is a single string, and a file is listed as (role, path, size, digest).
  entry.languages = "en";
  entry.repo = "someone/m-onnx";
  entry.revision = "r1";
  entry.files = {{"encoder", "e.onnx", 3, std::string(64, 'a')}};
  const std::vector<CatalogueEntry> entries = {entry};
  struct Case {
    CatalogueAddresses addresses;
    std::string url;
  };
  // The flag alone switches url between the hub address and /models/<id>/<revision>/<path>; for
  // example r1 and e.onnx give /models/m/r1/e.onnx.
  const std::vector<Case> cases = {
      {{"https://hub.example", false}, "https://hub.example/someone/m-onnx/resolve/r1/e.onnx"},
      {{"https://hub.example", true}, "/models/m/r1/e.onnx"},
  };
  for (const auto& c : cases) {
    auto manifest = verify_manifest(catalogue_text(entries, c.addresses));
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_EQ(manifest->models.size(), 1u);
    EXPECT_EQ(manifest->models[0].files[0].url, c.url);
    EXPECT_EQ(manifest->models[0].total_size, 3u);
    auto document = parse_json(catalogue_text(entries, c.addresses));
    // sourceUrl is always the hub address, whichever place url points to.
    EXPECT_EQ(files_of(*document)[0].second["sourceUrl"], "https://hub.example/someone/m-onnx/resolve/r1/e.onnx");
  }
  // pin_in finds a pin by model id and role within the given entries, and returns nothing for a
  // role the entry lacks.
  EXPECT_EQ(pin_in(entries, "m", "encoder"), (FilePin{std::string(64, 'a'), 3}));
  EXPECT_FALSE(pin_in(entries, "m", "decoder"));
}

TEST(CompiledCatalogue, UnknownDigestsOfTheLargeParakeetNeverMatchAFile) {
  auto manifest = compiled_manifest();
  ASSERT_TRUE(manifest);
  const ModelEntry* model = find_model(*manifest, "parakeet-tdt-1.1b-int8");
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->files.size(), 5u);
  // All five files of this model carry a digest of 64 zeros, and its revision is 40 zeros.
  for (const auto& file : model->files) EXPECT_EQ(file.sha256, std::string(64, '0'));
  EXPECT_EQ(model->source.revision, std::string(40, '0'));
}

// Lookups are exact: a role in another case, a role the model lacks, and an unknown model all find
// no pin.
TEST(PinnedFile, ExactKeys) {
  EXPECT_EQ(pinned_file("parakeet-tdt-0.6b-v3-int8", "tokens")->size, 93939u);
  EXPECT_EQ(pinned_file("parakeet-tdt-1.1b-int8", "encoderWeights")->size, 2130562560u);
  EXPECT_FALSE(pinned_file("parakeet-tdt-0.6b-v3-int8", "Tokens"));
  EXPECT_FALSE(pinned_file("whisper-large-v3-turbo-int8", "joiner"));
  EXPECT_FALSE(pinned_file("other", "encoder"));
}

// ---- Entry checks ----

ModelEntry compiled_model(std::string_view id) { return *find_model(compiled_manifest().value(), id); }

// Each row changes a fresh copy of a compiled entry. The url and digest letter case are not
// compared, and a subset of files passes. A changed size, digest length or path of the first file
// gives a pin mismatch naming id and role, while an unpinned role or id gives a missing-pin error.
// An unknown id with no files passes because nothing is compared.
TEST(ValidateSpeechEntry, Table) {
  const std::string parakeet = "parakeet-tdt-0.6b-v3-int8";
  const std::string mismatch = "manifest: manifest pins do not match compiled pins for " + parakeet + ":encoder";
  struct Case {
    std::string name;
    std::function<void(ModelEntry&)> change;
    std::string error;  // display text; empty: passes
  };
  const Case cases[] = {
      {"unchanged", [](ModelEntry&) {}, ""},
      {"another absolute url", [](ModelEntry& e) { e.files[0].url = "https://mirror.example/x"; }, ""},
      {"another models path", [](ModelEntry& e) { e.files[0].url = "/models/elsewhere/x"; }, ""},
      {"digest in upper case",
       [](ModelEntry& e) {
         for (char& c : e.files[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       ""},
      {"only some files", [](ModelEntry& e) { e.files.resize(2); }, ""},
      {"size one byte more", [](ModelEntry& e) { e.files[0].size += 1; }, mismatch},
      {"digest one character short", [](ModelEntry& e) { e.files[0].sha256.pop_back(); }, mismatch},
      {"absolute path", [](ModelEntry& e) { e.files[0].path = "/etc/encoder.int8.onnx"; }, mismatch},
      {"parent directory", [](ModelEntry& e) { e.files[0].path = "../encoder.int8.onnx"; }, mismatch},
      {"inner parent directory", [](ModelEntry& e) { e.files[0].path = "a/../../encoder.int8.onnx"; }, mismatch},
      {"current directory", [](ModelEntry& e) { e.files[0].path = "./encoder.int8.onnx"; }, mismatch},
      {"empty path", [](ModelEntry& e) { e.files[0].path = ""; }, mismatch},
      {"unknown role", [](ModelEntry& e) { e.files[1].role = "extra"; },
       "manifest: missing compiled pin for " + parakeet + ":extra"},
      {"a fourth model", [](ModelEntry& e) { e.id = "other"; }, "manifest: missing compiled pin for other:encoder"},
      {"a fourth model without files",
       [](ModelEntry& e) {
         e.id = "other";
         e.files.clear();
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelEntry entry = compiled_model(parakeet);
    c.change(entry);
    auto checked = validate_speech_entry(entry);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().display();
    } else {
      ASSERT_FALSE(checked);
      // Every failure here has the Manifest kind, and the display text is compared in full.
      EXPECT_EQ(checked.error().kind, DownloadErrorKind::Manifest);
      EXPECT_EQ(checked.error().display(), c.error);
    }
  }
}

// The revision, repository, exact kind, id and format must match the compiled identity, while
// version, languages, totalSize and url may differ. The role must be exactly "onnx", and its path,
// size and digest must match the pins; the digest is compared regardless of case.
TEST(ValidateSmartTurnEntry, Table) {
  const std::string identity = "smart turn catalog entry does not match compiled identity";
  const std::string metadata = "smart turn file metadata does not match compiled pins";
  struct Case {
    std::string name;
    std::function<void(AssetEntry&)> change;
    std::string error;  // detail; empty: passes
  };
  const Case cases[] = {
      {"unchanged", [](AssetEntry&) {}, ""},
      {"another version and languages",
       [](AssetEntry& a) {
         a.version = "9";
         a.languages.clear();
         a.total_size = 1;
       },
       ""},
      {"another url", [](AssetEntry& a) { a.files[0].url = "https://mirror.example/x.onnx"; }, ""},
      {"digest in upper case",
       [](AssetEntry& a) {
         for (char& c : a.files[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       ""},
      {"another revision", [](AssetEntry& a) { a.source.revision = std::string(40, 'a'); }, identity},
      {"another repository", [](AssetEntry& a) { a.source.repo = "someone/smart-turn-v3"; }, identity},
      {"kind in another case", [](AssetEntry& a) { a.kind = "SmartTurn"; }, identity},
      {"another id", [](AssetEntry& a) { a.id = "smart-turn-v3.3-cpu"; }, identity},
      {"another format", [](AssetEntry& a) { a.format = "tflite"; }, identity},
      {"role in upper case", [](AssetEntry& a) { a.files[0].role = "ONNX"; }, "smart turn asset has no onnx file"},
      {"another path", [](AssetEntry& a) { a.files[0].path = "../smart-turn-v3.2-cpu.onnx"; }, metadata},
      {"another size", [](AssetEntry& a) { a.files[0].size -= 1; }, metadata},
      {"another digest", [](AssetEntry& a) { a.files[0].sha256[0] = a.files[0].sha256[0] == '0' ? '1' : '0'; },
       metadata},
  };
  const AssetEntry compiled = *smart_turn_entry(compiled_manifest().value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AssetEntry entry = compiled;
    c.change(entry);
    auto checked = validate_smart_turn_entry(entry);
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << checked.error().display();
      // On success the result refers to the file inside the checked entry, not to a copy.
      EXPECT_EQ(&checked->get(), &entry.files[0]);
    } else {
      ASSERT_FALSE(checked);
      // Failures compare equal to a manifest error carrying exactly that detail.
      EXPECT_EQ(checked.error(), DownloadError::manifest(c.error));
    }
  }
}

// A file with another role comes first and has a disallowed path, yet it is ignored. Only the
// first file whose role is "onnx" is checked and returned, here at index 1.
TEST(ValidateSmartTurnEntry, FirstOnnxFileCounts) {
  AssetEntry entry = *smart_turn_entry(compiled_manifest().value());
  FileEntry other = entry.files[0];
  other.role = "extra";
  other.path = "/anything";
  entry.files.insert(entry.files.begin(), other);
  auto checked = validate_smart_turn_entry(entry);
  ASSERT_TRUE(checked);
  EXPECT_EQ(&checked->get(), &entry.files[1]);
}

// A backslash and a name starting with ".." are allowed. An empty path, a leading slash, any "."
// or ".." component, an empty component (double or trailing slash), a NUL and a newline are
// rejected.
TEST(PlainRelativePath, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"tokens.txt", true},
      {"sub/tokens.txt", true},
      {"..tokens", true},
      {"a\\b", true},
      {"", false},
      {"/tokens.txt", false},
      {"../tokens", false},
      {"a/..", false},
      {".", false},
      {"a//b", false},
      {"a/", false},
      {"a/./b", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
  };
  for (const auto& [path, plain] : cases) EXPECT_EQ(is_plain_relative_path(path), plain) << path;
}

TEST(SpeechCandidates, FixedOrderAndFirstEntryOnly) {
  auto manifest = compiled_manifest().value();
  using Ids = std::vector<std::string>;
  // The result follows the fixed model order, not catalogue order, and lists each model that has
  // the exact language code.
  EXPECT_EQ(speech_candidates(manifest, "en"),
            (Ids{"parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-1.1b-int8", "whisper-large-v3-turbo-int8"}));
  EXPECT_EQ(speech_candidates(manifest, "pt"), (Ids{"parakeet-tdt-0.6b-v3-int8", "whisper-large-v3-turbo-int8"}));
  EXPECT_EQ(speech_candidates(manifest, "haw"), (Ids{"whisper-large-v3-turbo-int8"}));
  EXPECT_EQ(speech_candidates(manifest, "ja"), (Ids{"whisper-large-v3-turbo-int8"}));
  // Language codes are matched case-sensitively, so "EN" finds nothing.
  EXPECT_TRUE(speech_candidates(manifest, "EN").empty());
  EXPECT_TRUE(speech_candidates(manifest, "xx").empty());

  // Catalogue order does not matter, and a later entry with the same id is not consulted.
  auto reordered = verify_manifest(
      R"({"models":[)" +
      object_text(with(with(model_members(), "id", R"("whisper-large-v3-turbo-int8")"), "languages", R"(["xx"])")) +
      "," + object_text(with(with(model_members(), "id", R"("parakeet-tdt-0.6b-v3-int8")"), "languages", R"(["xx"])")) +
      "," +
      object_text(with(with(model_members(), "id", R"("whisper-large-v3-turbo-int8")"), "languages", R"(["yy"])")) +
      "]}");
  ASSERT_TRUE(reordered) << reordered.error();
  // Whisper comes first in the catalogue, yet parakeet is listed first. The second whisper entry,
  // the only one with "yy", is never read, so "yy" finds nothing.
  EXPECT_EQ(speech_candidates(*reordered, "xx"), (Ids{"parakeet-tdt-0.6b-v3-int8", "whisper-large-v3-turbo-int8"}));
  EXPECT_TRUE(speech_candidates(*reordered, "yy").empty());
}

}  // namespace
}  // namespace kestro::model_download

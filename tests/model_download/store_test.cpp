/*
 * Tests the on-disk model store: where the root and model directories lie, how install records are
 * encoded, written and read back, when an installed speech model or the Smart Turn asset resolves,
 * and how removal and opening the models folder behave. Most tests install tiny models into a
 * TempDir through the fixture. Table cases then break one thing each, checking whether resolution
 * succeeds or which error it reports. Smart Turn resolution is checked against a pin made from the
 * tiny file's own digest, since the compiled pin cannot match it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <functional>

#include "model_download/store.hpp"
#include "store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kestro::model_download {
namespace {

namespace fs = std::filesystem;
using fixture::install_tiny_model;
using fixture::TinyFile;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Only the first set takes effect and the second is ignored. smart_turn_dir nests the Smart Turn
// folder two levels under the root.
TEST(ModelsRoot, FirstValueStays) {
  ModelsRoot root;
  EXPECT_FALSE(root.get());
  root.set("/first");
  root.set("/second");
  EXPECT_EQ(root.get(), fs::path("/first"));
  EXPECT_EQ(smart_turn_dir("/r"), fs::path("/r/smart-turn/smart-turn-v3.2-cpu"));
}

// A valid id is one path component: not empty, "." or "..", and with no slash, backslash, NUL,
// newline, DEL or the two-byte C1 NEL. "..." and non-ASCII letters such as é are allowed.
TEST(ModelId, OnlySingleDirectoryNames) {
  const std::pair<std::string, bool> cases[] = {
      {"parakeet-tdt-0.6b-v3-int8", true}, {"a.b", true},         {"...", true},
      {"", false},                         {".", false},          {"..", false},
      {"a/b", false},                      {"/abs", false},       {"a\\b", false},
      {std::string("a\0b", 3), false},     {"a\nb", false},       {"a\x7f", false},
      {"a\xc2\x85", false},                {"caf\xc3\xa9", true},
  };
  for (const auto& [id, valid] : cases) {
    EXPECT_EQ(is_valid_model_id(id), valid) << id;
    // model_dir gives root/id for exactly the ids accepted above, and nothing for the rest.
    EXPECT_EQ(model_dir("/root", id), valid ? std::optional<fs::path>(fs::path("/root") / id) : std::nullopt) << id;
  }
}

TEST(Sentinel, WrittenFormAndReadBack) {
  Sentinel record = fixture::tiny_sentinel("m", {{"tokens", "tokens.txt", 5}});
  auto text = encode_sentinel(record);
  ASSERT_TRUE(text);
  // The record is compared as exact text: two-space indents, members in this order with camelCase
  // names, and no newline after the closing brace.
  EXPECT_EQ(*text, R"({
  "id": "m",
  "version": "1",
  "revision": ")" + std::string(40, 'a') + R"(",
  "files": [
    {
      "role": "tokens",
      "path": "tokens.txt",
      "size": 5,
      "sha256": ")" + std::string(64, 'b') + R"("
    }
  ],
  "completedAt": "1700000000",
  "format": "sherpa-onnx-offline-transducer",
  "modelType": "nemo_transducer",
  "features": {
    "sampleRate": 16000,
    "featDim": 80,
    "normalizeType": "per_feature"
  },
  "languages": [
    "en",
    "de"
  ]
})");
  EXPECT_EQ(read_sentinel(*text), record);

  SmartTurnSentinel smart{"smartTurn", "smart-turn-v3.2-cpu", "3.2", "r", {"onnx", "x.onnx", 3, "ab"}, ""};
  auto smart_text = encode_smart_turn_sentinel(smart);
  ASSERT_TRUE(smart_text);
  // An empty completedAt is still written, as the last member.
  EXPECT_TRUE(smart_text->ends_with("\"completedAt\": \"\"\n}"));
  EXPECT_EQ(read_smart_turn_sentinel(*smart_text), smart);
}

TEST(Sentinel, FromCatalogueEntries) {
  auto manifest = compiled_manifest().value();
  const ModelEntry& model = manifest.models[0];
  // Identity, source revision, features, languages and every file are copied from the catalogue
  // entry, and the completion time is taken as given.
  Sentinel record = Sentinel::from_entry(model, "12");
  EXPECT_EQ(record.id, model.id);
  EXPECT_EQ(record.revision, model.source.revision);
  EXPECT_EQ(record.completed_at, "12");
  EXPECT_EQ(record.features, model.features);
  EXPECT_EQ(record.languages, model.languages);
  ASSERT_EQ(record.files.size(), model.files.size());
  EXPECT_EQ(record.files[3], (SentinelFile{"tokens", "tokens.txt", 93939, model.files[3].sha256}));

  AssetEntry asset = manifest.assets[0];
  auto smart = smart_turn_sentinel_from_entry(asset, "");
  ASSERT_TRUE(smart);
  EXPECT_EQ(smart->file.path, "smart-turn-v3.2-cpu.onnx");
  EXPECT_EQ(smart->revision, asset.source.revision);
  // The role is matched case-sensitively, so "Onnx" leaves the asset without an onnx file.
  asset.files[0].role = "Onnx";
  EXPECT_EQ(smart_turn_sentinel_from_entry(asset, "").error(), "smart turn asset has no onnx file");
}

TEST(Sentinel, CompletionTime) {
  using namespace std::chrono;
  // Whole seconds since the epoch are kept: 1700000000 s plus 999 ms gives "1700000000". A time
  // before the epoch, even by one millisecond, gives an empty string.
  EXPECT_EQ(unix_seconds_string(system_clock::time_point{}), "0");
  EXPECT_EQ(unix_seconds_string(system_clock::time_point{seconds(1700000000) + milliseconds(999)}), "1700000000");
  EXPECT_EQ(unix_seconds_string(system_clock::time_point{-seconds(5)}), "");
  EXPECT_EQ(unix_seconds_string(system_clock::time_point{-milliseconds(1)}), "");
  const std::string now = now_unix_string();
  EXPECT_FALSE(now.empty());
  EXPECT_NE(now.front(), '0');
}

TEST(Sentinel, WriteReplacesWholeRecordThroughATemporaryName) {
  TempDir dir;
  Sentinel first = fixture::tiny_sentinel("m", fixture::transducer_files());
  ASSERT_TRUE(write_sentinel(dir.path(), first));
  Sentinel second = first;
  second.version = "2";
  ASSERT_TRUE(write_sentinel(dir.path(), second));
  // The second write replaces the whole record, and the temporary ".manifest.json.tmp" does not
  // remain.
  EXPECT_EQ(read_sentinel(read_file(dir / ".manifest.json")), second);
  EXPECT_FALSE(fs::exists(dir / ".manifest.json.tmp"));
  EXPECT_TRUE(read_file(dir / ".manifest.json").ends_with("}"));

  // Writing into a missing directory fails with ENOENT and does not create that directory.
  auto missing_dir = write_sentinel(dir / "absent", first);
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().os_error, ENOENT);
  EXPECT_FALSE(fs::exists(dir / "absent"));

  Sentinel unencodable = first;
  unencodable.version = "\xff";
  // A version that is not valid UTF-8 fails as InvalidData, and the record on disk from the
  // previous write is left as it was.
  auto invalid = write_sentinel(dir.path(), unencodable);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, IoError::Kind::InvalidData);
  EXPECT_EQ(read_sentinel(read_file(dir / ".manifest.json")), second);

  // A link planted at the temporary name is replaced, never written through.
  write_file(dir / "elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", dir / ".manifest.json.tmp");
  ASSERT_TRUE(write_sentinel(dir.path(), first));
  // The link's target keeps its bytes, and the record holds the new content.
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
  EXPECT_EQ(read_sentinel(read_file(dir / ".manifest.json")), first);
}

TEST(ResolvedModel, InstalledTransducerAndWhisper) {
  TempDir root;
  install_tiny_model(root.path(), "parakeet-tdt-0.6b-v3-int8");
  auto parakeet = resolved_model_in(root.path(), "parakeet-tdt-0.6b-v3-int8");
  ASSERT_TRUE(parakeet);
  const fs::path dir = root / "parakeet-tdt-0.6b-v3-int8";
  // Each role maps to its file in dir. total_size sums the record's sizes: 1000 + 300 + 200 + 50 =
  // 1550.
  EXPECT_EQ(*parakeet, (ResolvedModel{"parakeet-tdt-0.6b-v3-int8", "sherpa-onnx-offline-transducer",
                                      "nemo_transducer", Features{16000, 80, "per_feature"}, {"en", "de"},
                                      dir / "encoder.int8.onnx", dir / "decoder.int8.onnx",
                                      dir / "joiner.int8.onnx", dir / "tokens.txt", 1550}));

  install_tiny_model(root.path(), "whisper-large-v3-turbo-int8", fixture::whisper_files());
  auto whisper = resolved_model_in(root.path(), "whisper-large-v3-turbo-int8");
  ASSERT_TRUE(whisper);
  // Whisper has no joiner role, so joiner is empty and the total is 900 + 400 + 60 = 1360.
  EXPECT_FALSE(whisper->joiner);
  EXPECT_EQ(whisper->total_size, 1360u);
}

// Each case installs the tiny transducer under "m", then changes the store.
TEST(ResolvedModel, Table) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> change;
    bool resolves;
    std::string id = "m";
  };
  // Goes through read_sentinel and write_sentinel, so the record stays well formed and only the
  // edited field differs.
  auto rewrite_record = [](const fs::path& root, const std::function<void(Sentinel&)>& edit) {
    Sentinel record = read_sentinel(read_file(root / "m" / ".manifest.json")).value();
    edit(record);
    ASSERT_TRUE(write_sentinel(root / "m", record));
  };
  // Edits the raw text to get records write_sentinel never produces, such as a repeated member or
  // a negative size. Only the first match is replaced, so "{" puts new members at the front, and
  // "size": 1000 hits the encoder entry.
  auto replace_record_text = [](const fs::path& root, const std::string& from, const std::string& to) {
    std::string text = read_file(root / "m" / ".manifest.json");
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    write_file(root / "m" / ".manifest.json", text);
  };
  // Sizes are checked but content is not: other bytes of the right length resolve, while one byte
  // more or less fails. Encoder and tokens roles are required, and the joiner is optional. Unknown
  // members are ignored, but a repeated member fails.
  const Case cases[] = {
      {"as installed", [](const fs::path&) {}, true},
      {"no record", [](const fs::path& r) { fs::remove(r / "m" / ".manifest.json"); }, false},
      {"record not JSON", [](const fs::path& r) { write_file(r / "m" / ".manifest.json", "{"); }, false},
      {"record followed by a NUL byte and more",
       [](const fs::path& r) {
         // Valid JSON followed by a NUL byte and more text still fails.
         write_file(r / "m" / ".manifest.json", read_file(r / "m" / ".manifest.json") + std::string(1, '\0') + "x");
       },
       false},
      {"record id differs from directory",
       [&](const fs::path& r) { rewrite_record(r, [](Sentinel& s) { s.id = "n"; }); }, false},
      {"file one byte shorter", [](const fs::path& r) { write_file(r / "m" / "tokens.txt", std::string(49, 'x')); },
       false},
      {"file one byte longer", [](const fs::path& r) { write_file(r / "m" / "tokens.txt", std::string(51, 'x')); },
       false},
      {"same size, other content",
       [](const fs::path& r) { write_file(r / "m" / "tokens.txt", std::string(50, 'y')); }, true},
      {"file missing", [](const fs::path& r) { fs::remove(r / "m" / "joiner.int8.onnx"); }, false},
      {"no encoder role",
       [&](const fs::path& r) { rewrite_record(r, [](Sentinel& s) { s.files.erase(s.files.begin()); }); }, false},
      {"no tokens role", [&](const fs::path& r) { rewrite_record(r, [](Sentinel& s) { s.files.pop_back(); }); },
       false},
      {"no joiner role",
       [&](const fs::path& r) { rewrite_record(r, [](Sentinel& s) { s.files.erase(s.files.begin() + 2); }); },
       true},
      {"no files", [&](const fs::path& r) { rewrite_record(r, [](Sentinel& s) { s.files.clear(); }); }, false},
      {"no languages member", [&](const fs::path& r) { replace_record_text(r, "\"languages\"", "\"other\""); },
       true},
      {"an unknown member", [&](const fs::path& r) { replace_record_text(r, "{", R"({"extra": [1, {}],)"); }, true},
      {"a member given twice",
       [&](const fs::path& r) { replace_record_text(r, "{", R"({"format": "x",)"); }, false},
      {"size negative", [&](const fs::path& r) { replace_record_text(r, "\"size\": 1000", "\"size\": -1"); },
       false},
      {"file is a directory",
       [](const fs::path& r) {
         fs::remove(r / "m" / "tokens.txt");
         fs::create_directory(r / "m" / "tokens.txt");
       },
       false},
      {"symbolic link to a missing file",
       [](const fs::path& r) {
         fs::remove(r / "m" / "tokens.txt");
         fs::create_symlink(r / "gone", r / "m" / "tokens.txt");
       },
       false},
      {"symbolic link to a file of the right size",
       [](const fs::path& r) {
         // A link to a right-sized file elsewhere resolves. The next two cases, whose record path
         // points outside, do not, so the check applies to the path written in the record.
         write_file(r / "elsewhere.txt", std::string(50, 'z'));
         fs::remove(r / "m" / "tokens.txt");
         fs::create_symlink(r / "elsewhere.txt", r / "m" / "tokens.txt");
       },
       true},
      {"record path leaves the model directory",
       [&](const fs::path& r) {
         write_file(r / "outside.txt", std::string(50, 'z'));
         rewrite_record(r, [](Sentinel& s) { s.files.back().path = "../outside.txt"; });
       },
       false},
      {"record path is absolute",
       [&](const fs::path& r) {
         write_file(r / "outside.txt", std::string(50, 'z'));
         rewrite_record(r, [&](Sentinel& s) { s.files.back().path = (r / "outside.txt").string(); });
       },
       false},
      {"id with a parent component", [](const fs::path&) {}, false, "x/../m"},
      {"id of the root's parent", [](const fs::path&) {}, false, ".."},
      {"empty id", [](const fs::path&) {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    install_tiny_model(root.path(), "m");
    c.change(root.path());
    // "x/../m" would lexically reach "m", yet it is refused, as are ".." and the empty id.
    EXPECT_EQ(resolved_model_in(root.path(), c.id).has_value(), c.resolves);
  }
}

// ---- Smart Turn ----

struct SmartTurnInstall {
  // Keeps the record as written, so table cases can edit it and write it back.
  fs::path dir;
  FilePin pin;
  SmartTurnSentinel record;
};

// The pin is made from the file's own digest and its length, 15 bytes for "tiny onnx bytes", so
// the fresh install matches its pin.
SmartTurnInstall install_tiny_smart_turn(const fs::path& root) {
  const fs::path dir = smart_turn_dir(root);
  fs::create_directories(dir);
  write_file(dir / "smart-turn-v3.2-cpu.onnx", "tiny onnx bytes");
  const std::string digest = sha256_file(dir / "smart-turn-v3.2-cpu.onnx").value();
  SmartTurnSentinel record{"smartTurn", "smart-turn-v3.2-cpu", "3.2", "rev",
                           {"onnx", "smart-turn-v3.2-cpu.onnx", 15, digest}, "1"};
  // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
  // void.
  EXPECT_TRUE(write_smart_turn_sentinel(dir, record));
  return {dir, FilePin{digest, 15}, record};
}

TEST(ResolvedSmartTurnModel, InstalledModelIsVerifiedAgainstThePin) {
  TempDir root;
  auto install = install_tiny_smart_turn(root.path());
  auto resolved = resolved_smart_turn_model_in_with_pin(root.path(), install.pin);
  ASSERT_TRUE(resolved) << resolved.error().display();
  EXPECT_EQ(*resolved, (ResolvedSmartTurnModel{"smartTurn", "smart-turn-v3.2-cpu", "3.2", "rev",
                                               install.dir / "smart-turn-v3.2-cpu.onnx", install.pin.sha256, 15}));
  // The tiny file is not the compiled model.
  EXPECT_EQ(resolved_smart_turn_model_in(root.path()).error().display(),
            "smart turn model is invalid: sentinel pins do not match the compiled smart turn pins");
}

// An empty display means the case must resolve, and "prefix" checks only the invalid-model prefix.
// Unavailable cases compare only the start of the text, and every failing case also checks the
// variant.
TEST(ResolvedSmartTurnModel, Table) {
  using Variant = SmartTurnResolveError::Variant;
  struct Case {
    std::string name;
    std::function<void(SmartTurnInstall&)> change;
    std::string display;  // empty: resolves
    Variant variant = Variant::Invalid;
  };
  auto rewrite = [](SmartTurnInstall& s, const std::function<void(SmartTurnSentinel&)>& edit) {
    edit(s.record);
    ASSERT_TRUE(write_smart_turn_sentinel(s.dir, s.record));
  };
  const std::string invalid = "smart turn model is invalid: ";
  // The digest is compared regardless of case, but kind, id and role must match exactly, and
  // version and revision are not checked. "TINY ONNX BYTES" has the same 15 bytes as the original,
  // so it fails on the hash, while "tiny" fails on size.
  const Case cases[] = {
      {"as installed", [](SmartTurnInstall&) {}, ""},
      {"record digest in upper case",
       [&](SmartTurnInstall& s) {
         rewrite(s, [](SmartTurnSentinel& r) {
           for (char& c : r.file.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         });
       },
       ""},
      {"another version and revision",
       [&](SmartTurnInstall& s) { rewrite(s, [](SmartTurnSentinel& r) { r.version = r.revision = "x"; }); }, ""},
      {"no record", [](SmartTurnInstall& s) { fs::remove(s.dir / ".manifest.json"); },
       "smart turn model is not installed", Variant::NotInstalled},
      {"no directory", [](SmartTurnInstall& s) { fs::remove_all(s.dir); }, "smart turn model is not installed",
       Variant::NotInstalled},
      {"model file deleted", [](SmartTurnInstall& s) { fs::remove(s.dir / "smart-turn-v3.2-cpu.onnx"); },
       "smart turn model is not installed", Variant::NotInstalled},
      {"same size, other content",
       [](SmartTurnInstall& s) { write_file(s.dir / "smart-turn-v3.2-cpu.onnx", "TINY ONNX BYTES"); },
       invalid + "onnx file hash does not match the compiled smart turn pin"},
      {"shorter file", [](SmartTurnInstall& s) { write_file(s.dir / "smart-turn-v3.2-cpu.onnx", "tiny"); },
       invalid + "onnx file size does not match the compiled smart turn pin"},
      {"model file is a directory",
       [](SmartTurnInstall& s) {
         // A directory at the model file's path is reported as a size mismatch, not as missing.
         fs::remove(s.dir / "smart-turn-v3.2-cpu.onnx");
         fs::create_directory(s.dir / "smart-turn-v3.2-cpu.onnx");
       },
       invalid + "onnx file size does not match the compiled smart turn pin"},
      {"kind in another case",
       [&](SmartTurnInstall& s) { rewrite(s, [](SmartTurnSentinel& r) { r.kind = "SmartTurn"; }); },
       invalid + "sentinel does not describe the smart turn asset"},
      {"another id", [&](SmartTurnInstall& s) { rewrite(s, [](SmartTurnSentinel& r) { r.id = "smart-turn"; }); },
       invalid + "sentinel does not describe the smart turn asset"},
      {"another role", [&](SmartTurnInstall& s) { rewrite(s, [](SmartTurnSentinel& r) { r.file.role = "ONNX"; }); },
       invalid + "sentinel does not describe the smart turn asset"},
      {"record size differs from the pin",
       [&](SmartTurnInstall& s) { rewrite(s, [](SmartTurnSentinel& r) { r.file.size = 16; }); },
       invalid + "sentinel pins do not match the compiled smart turn pins"},
      {"record digest one character short",
       [&](SmartTurnInstall& s) { rewrite(s, [](SmartTurnSentinel& r) { r.file.sha256.pop_back(); }); },
       invalid + "sentinel pins do not match the compiled smart turn pins"},
      {"record path leaves the directory",
       [&](SmartTurnInstall& s) {
         // The copy has the pinned bytes, so only the rule on the record's path can reject it.
         fs::copy_file(s.dir / "smart-turn-v3.2-cpu.onnx", s.dir / ".." / "copy.onnx");
         rewrite(s, [](SmartTurnSentinel& r) { r.file.path = "../copy.onnx"; });
       },
       invalid + "sentinel file path is not a plain relative path"},
      {"record not JSON", [](SmartTurnInstall& s) { write_file(s.dir / ".manifest.json", "[1,"); }, "prefix"},
      {"record is a directory",
       [](SmartTurnInstall& s) {
         // A directory where the record should be is reported as Unavailable, not as invalid or
         // missing.
         fs::remove(s.dir / ".manifest.json");
         fs::create_directory(s.dir / ".manifest.json");
       },
       "smart turn model is unavailable: ", Variant::Unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    auto install = install_tiny_smart_turn(root.path());
    c.change(install);
    auto resolved = resolved_smart_turn_model_in_with_pin(root.path(), install.pin);
    if (c.display.empty()) {
      EXPECT_TRUE(resolved) << resolved.error().display();
      continue;
    }
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().variant, c.variant);
    if (c.display == "prefix") {
      EXPECT_TRUE(resolved.error().display().starts_with(invalid)) << resolved.error().display();
    } else if (c.variant == Variant::Unavailable) {
      EXPECT_TRUE(resolved.error().display().starts_with(c.display)) << resolved.error().display();
    } else {
      EXPECT_EQ(resolved.error().display(), c.display);
    }
  }
}

// ---- Removal and the models folder ----

TEST(RemoveModel, DeletesOnlyAValidModelDirectory) {
  TempDir root;
  install_tiny_model(root.path(), "m");
  EXPECT_TRUE(store::remove_model_in(root.path(), "m"));
  EXPECT_FALSE(fs::exists(root / "m"));
  // Removing an id that was never installed also succeeds.
  EXPECT_TRUE(store::remove_model_in(root.path(), "never-installed"));

  install_tiny_model(root.path(), "keep");
  // "keep/.." and "/" would name the root itself, and the id ending in NUL would read as "keep" if
  // cut at the NUL. All must be refused while "keep" stays installed.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "keep/..", "a\\b", "/", std::string("keep\0", 5)}) {
    SCOPED_TRACE(id);
    auto removed = store::remove_model_in(root.path(), id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "invalid model id");
    EXPECT_EQ(removed.error().kind, IoError::Kind::InvalidInput);
  }
  EXPECT_TRUE(resolved_model_in(root.path(), "keep"));

  // Without a root the error is NotFound, and the message puts more text in parentheses after its
  // fixed prefix.
  auto unset = store::remove_model_in(std::nullopt, "keep");
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().kind, IoError::Kind::NotFound);
  EXPECT_TRUE(unset.error().message.starts_with("models root not initialized ("));
  EXPECT_TRUE(unset.error().message.ends_with(")"));
}

TEST(RemoveModel, SmartTurnDirectoryGoesItsParentStays) {
  TempDir root;
  install_tiny_smart_turn(root.path());
  // Only the version folder goes and "smart-turn" stays. A second removal still succeeds.
  EXPECT_TRUE(store::remove_smart_turn_model_in(root.path()));
  EXPECT_FALSE(fs::exists(smart_turn_dir(root.path())));
  EXPECT_TRUE(fs::is_directory(root / "smart-turn"));
  EXPECT_TRUE(store::remove_smart_turn_model_in(root.path()));
  EXPECT_EQ(store::remove_smart_turn_model_in(std::nullopt).error().message, kModelsRootNotInitialized);
}

TEST(ShowModelsFolder, CreatesTheRootThenOpensIt) {
  TempDir dir;
  std::vector<fs::path> opened;
  // The opener is injected, so the test records the path instead of launching anything.
  auto opener = [&](const fs::path& path) -> Status {
    opened.push_back(path);
    return {};
  };
  const fs::path root = dir / "data" / "models";
  EXPECT_TRUE(show_models_folder_in(root, opener));
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(opened, std::vector<fs::path>{root});

  EXPECT_EQ(show_models_folder_in(std::nullopt, opener).error(), kModelsRootNotInitialized);
  // An opener's failure message is passed through unchanged.
  EXPECT_EQ(show_models_folder_in(root, [](const fs::path&) -> Status { return fail("xdg-open exited with exit status: 4"); })
                .error(),
            "xdg-open exited with exit status: 4");

  write_file(dir / "file", "x");
  // Creating a folder under a regular file fails with the prefixed message. opened still has one
  // entry, so the opener was not called.
  auto blocked = show_models_folder_in(dir / "file" / "models", opener);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("failed to create models folder: ")) << blocked.error();
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace kestro::model_download

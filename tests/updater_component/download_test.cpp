/*
 * Drives check and download through a ComponentRig against scripted server replies and checks
 * which archives get staged. The signature cases rebuild a Minisign signature file line by line:
 * lines_of splits it, edit_signature_line decodes and rewrites the signature line, and file_of
 * joins the lines again. The feed then carries the whole file base64 encoded. Every failed
 * download must leave the status "error" and nothing for install_staged. Further tests cover the
 * archive's HTTP status, the size limit, and a second download refused while the first one is
 * stalled.
 */
#include <gtest/gtest.h>

#include <future>

#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater_component/component_rig.hpp"

namespace kestro::updater {
namespace {

using testing::base64;
using testing::ComponentRig;
using testing::ComponentRigOptions;
using testing::Reply;
using testing::unbase64;
using P = UpdaterPhase;

// Any text after the last newline is dropped, so the input should end with a newline; "a\nb\n"
// gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Adds a newline after every line, which undoes lines_of for text that ends in a newline.
std::string file_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The signature file with the bytes of its signature line changed by `edit`.
std::string edit_signature_line(const std::string& file, const std::function<void(std::string&)>& edit) {
  auto lines = lines_of(file);
  // Index 1 is the base64 signature line; the cases below use index 2 as the trusted comment.
  std::string bytes = unbase64(lines[1]);
  edit(bytes);
  lines[1] = base64(bytes);
  return file_of(lines);
}

// A key id as minisign prints it.
std::string key_id_text(std::string_view id) {
  // Writes the bytes in reverse order as uppercase hex: the bytes 01 02 ... 08 become
  // "0807060504030201", the value the "another key id" case expects.
  std::string text;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(*it));
    text += digits;
  }
  return text;
}

TEST(UpdateDownload, OnlyAnArchiveWithBothSignaturesOfTheConfiguredKeyIsStaged) {
  const std::string archive = testing::tar_gz(testing::bundle_entries("0.2.0", testing::some_elf_program()));
  testing::SigningKey other_key;
  struct Case {
    std::string name;
    std::function<std::string(const testing::SigningKey&)> signature;  // the feed's text
    std::string served;                                               // the archive the server sends
    std::string outcome;  // "ready" or the error after "update download failed: "
  };
  std::string flipped = archive;
  // Flipping the low bit of the middle byte keeps the size the same but changes the content, so
  // only signature checking can reject it.
  flipped[flipped.size() / 2] ^= 0x01;
  // Cases with an empty outcome have their expected message built in the loop, because it contains
  // key ids that are only known at run time.
  const std::vector<Case> cases = {
      {"prehashed", [&](const auto& key) { return key.signature(archive); }, archive, "ready"},
      {"legacy", [&](const auto& key) { return key.signature(archive, true); }, archive, "ready"},
      {"other key", [&](const auto&) { return other_key.signature(archive); }, archive, ""},
      {"flipped byte", [&](const auto& key) { return key.signature(archive); }, flipped,
       "the signature does not match the update archive"},
      {"flipped byte legacy", [&](const auto& key) { return key.signature(archive, true); }, flipped,
       "the signature does not match the update archive"},
      {"edited trusted comment",
       [&](const auto& key) {
         auto lines = lines_of(key.signature_file(archive));
         // Replaces the trusted comment without signing it again, so the signature over that
         // comment no longer matches.
         lines[2] = "trusted comment: timestamp:1\tfile:other.tar.gz";
         return base64(file_of(lines));
       },
       archive, "the trusted comment signature does not match"},
      {"another key id",
       [&](const auto& key) {
         // Overwrites bytes 2 to 9 of the decoded signature line, the same offset the loop reads
         // the configured key id from.
         return base64(edit_signature_line(key.signature_file(archive),
                                           [](std::string& bytes) { bytes.replace(2, 8, "\x01\x02\x03\x04\x05\x06\x07\x08"); }));
       },
       archive, ""},
      {"algorithm EE",
       [&](const auto& key) {
         // Byte 1 is the second letter of the algorithm field, so the algorithm becomes "EE".
         return base64(edit_signature_line(key.signature_file(archive), [](std::string& bytes) { bytes[1] = 'E'; }));
       },
       archive, "unsupported signature algorithm \"EE\""},
      {"bad base64", [&](const auto&) { return std::string("@@@@"); }, archive, "the signature is not valid base64"},
      {"signature line not base64",
       [&](const auto& key) {
         auto lines = lines_of(key.signature_file(archive));
         lines[1] = "%%%%";
         return base64(file_of(lines));
       },
       archive, "the signature line is not a Minisign signature"},
      {"three lines",
       [&](const auto& key) {
         auto lines = lines_of(key.signature_file(archive));
         // Drops the final line of the signature file.
         lines.pop_back();
         return base64(file_of(lines));
       },
       archive, "the signature is not a Minisign signature file"},
  };
  for (const auto& c : cases) {
    // A fresh rig for each case keeps server scripts and updater state from leaking between cases.
    ComponentRig rig;
    const std::string configured_id = unbase64(lines_of(unbase64(rig.key().pubkey()))[1]).substr(2, 8);
    std::string expected = c.outcome;
    if (c.name == "other key") {
      const std::string other_id = unbase64(lines_of(unbase64(other_key.pubkey()))[1]).substr(2, 8);
      expected = "the update was signed with key " + key_id_text(other_id) + ", not with the configured key " +
                 key_id_text(configured_id);
    } else if (c.name == "another key id") {
      expected = "the update was signed with key 0807060504030201, not with the configured key " +
                 key_id_text(configured_id);
    }
    // The signature function receives the rig's own key; only the "other key" case ignores it and
    // signs with other_key.
    rig.offer("0.2.0", c.served, c.signature(rig.key()));
    ASSERT_TRUE(run_check(rig.app())) << c.name;
    auto downloaded = run_download(rig.app());
    if (expected == "ready") {
      ASSERT_TRUE(downloaded) << c.name << ": " << downloaded.error();
      EXPECT_EQ(downloaded->status, "ready");
      auto phase = rig.rig().state().lock_phase();
      // A successful download stages exactly the original archive bytes.
      EXPECT_EQ(testing::bytes_of(std::get<P::Ready>(phase->value).staged.archive), archive);
      continue;
    }
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_EQ(downloaded.error(), "update download failed: " + expected) << c.name;
    EXPECT_EQ(rig.rig().status(), "error") << c.name;
    // install_staged reports kNothingStaged, which shows that the failed download staged nothing.
    EXPECT_EQ(install_staged(rig.app()).error(), kNothingStaged) << c.name;
  }
}

TEST(UpdateDownload, TheArchiveRequestsAnswerAndSizeAreChecked) {
  {
    ComponentRig rig;
    rig.offer_good_update();
    // The feed still offers the release, but the archive path now answers 404.
    rig.server().script(testing::kArchivePath, {Reply::with_status(404, "gone")});
    ASSERT_TRUE(run_check(rig.app()));
    EXPECT_EQ(run_download(rig.app()).error(),
              "update download failed: the update archive request answered with status 404");
  }
  {
    ComponentRigOptions options;
    // The error names this configured limit, not the archive's real size.
    options.limits.max_archive_bytes = 1000;
    ComponentRig rig(options);
    rig.offer_good_update();
    ASSERT_TRUE(run_check(rig.app()));
    EXPECT_EQ(run_download(rig.app()).error(), "update download failed: the update archive is larger than 1000 bytes");
  }
}

TEST(UpdateDownload, ASecondDownloadWhileTheFirstIsHeldIsRefused) {
  ComponentRig rig;
  const std::string archive = rig.offer_good_update();
  Reply stalled = Reply::with_status(200, archive);
  // With stall_after set, the reply is held until release_stalls, which keeps the first download
  // in progress.
  stalled.stall_after = 100;
  rig.server().script(testing::kArchivePath, {stalled});
  std::promise<void> downloading;
  rig.server().on_request([&](const testing::SeenRequest& seen) {
    // Fulfils the promise when the archive request arrives, so the second download starts only
    // while the first one is running; a second archive request would set the promise twice.
    if (seen.path == testing::kArchivePath) downloading.set_value();
  });
  ASSERT_TRUE(run_check(rig.app()));
  auto first = std::async(std::launch::async, [&] { return run_download(rig.app()); });
  downloading.get_future().wait();
  EXPECT_EQ(run_download(rig.app()).error(), kUpdateInProgress);
  EXPECT_EQ(rig.rig().status(), "downloading");
  rig.server().release_stalls();
  auto finished = first.get();
  // After the stall is released, the first download fails. The test checks only the error prefix
  // and that the server saw just one archive request.
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().starts_with("update download failed: ")) << finished.error();
  EXPECT_EQ(rig.server().requests_for(testing::kArchivePath).size(), 1u);
}

}  // namespace
}  // namespace kestro::updater

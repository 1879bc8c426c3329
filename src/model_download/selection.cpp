/*
 * Decides which speech model dictates and trims Unicode white space for the rest of the download
 * code. The language is normalised, with blank or "auto" read as "en", and used to list candidates
 * from the compiled catalogue, falling back to English candidates when none serve it. `choose`
 * prefers an installed configured model that is a candidate, then the first installed candidate,
 * then the first candidate even if uninstalled. The repair path runs the same decision on the
 * settings snapshot and writes the chosen id back, emitting a change event only when the stored
 * value changed.
 */
#include "model_download/selection.hpp"

#include <algorithm>

#include <unicode/utf8.h>

#include "model_download/manifest.hpp"
#include "model_download/store.hpp"
#include "platform/unicode.hpp"
#include "settings/event.hpp"
#include "settings/state.hpp"

namespace kestro::model_download {
namespace {

// Blank or "auto" means the default language.
std::string default_when_blank(std::string_view language) {
  std::string_view trimmed = trim_white_space(language);
  // The comparison is on the trimmed text and is case-sensitive, so "Auto" is kept as a language
  // name.
  if (trimmed.empty() || trimmed == "auto") return "en";
  return std::string(trimmed);
}

bool resolves(const std::optional<std::filesystem::path>& root, std::string_view id) {
  // Without a root nothing counts as installed, so every selection reports `installed` false.
  return root && resolved_model_in(*root, id).has_value();
}

std::optional<SpeechModelSelection> choose(const std::optional<std::filesystem::path>& root,
                                           const std::vector<std::string>& candidates, std::string language,
                                           const std::optional<std::string>& configured_model_id) {
  // A lone candidate wins without looking at the configured id; only its installed flag is read
  // from the store.
  if (candidates.size() == 1) {
    return SpeechModelSelection{candidates.front(), std::move(language), resolves(root, candidates.front())};
  }
  std::string_view configured = configured_model_id ? trim_white_space(*configured_model_id) : std::string_view();
  // A configured id that is not installed is ignored here, and the loop below picks the first
  // installed candidate instead.
  if (!configured.empty() && resolves(root, configured)) {
    // An installed model that does not serve the language is not silently swapped for another one.
    if (std::ranges::find(candidates, configured) == candidates.end()) return std::nullopt;
    return SpeechModelSelection{std::string(configured), std::move(language), true};
  }
  for (const auto& candidate : candidates) {
    if (resolves(root, candidate)) return SpeechModelSelection{candidate, std::move(language), true};
  }
  // With no candidates the loop above runs zero times, and the empty list ends here with no
  // selection.
  if (candidates.empty()) return std::nullopt;
  return SpeechModelSelection{candidates.front(), std::move(language), false};
}

}  // namespace

namespace {

// A negative code point, which marks malformed UTF-8, never counts as white space, so trimming
// stops at invalid bytes.
bool white_space(UChar32 c) { return c >= 0 && platform::unicode().is_white_space(static_cast<char32_t>(c)); }

// Where the code point that ends at `end` begins, when the bytes from there to `end` are exactly one
// well-formed code point (its value in `c`); otherwise `c` is negative.
std::int32_t code_point_before(const std::uint8_t* bytes, std::int32_t begin, std::int32_t end, UChar32& c) {
  // The walk goes back over at most three trail bytes, because the longest UTF-8 sequence is four
  // bytes. It never steps below `begin`.
  std::int32_t start = end - 1;
  while (start > begin && end - start < 4 && U8_IS_TRAIL(bytes[start])) --start;
  std::int32_t next = start;
  U8_NEXT(bytes, next, end, c);
  // If decoding from `start` does not end exactly at `end`, as with a stray trail byte, `c`
  // becomes -1 and the caller stops trimming there.
  if (next != end) c = -1;
  return start;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The length is cast to int32 because the ICU macros take int32 offsets.
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!white_space(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // The backward walk stops at `begin`, so it never re-reads what the forward pass already
  // removed; "  ab " gives begin 2, end 4, "ab".
  while (end > begin) {
    UChar32 c = 0;
    const std::int32_t previous = code_point_before(bytes, begin, end, c);
    if (!white_space(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool SpeechModelSelection::repairs(const std::optional<std::string>& configured_model_id) const {
  // A missing configured id always needs a repair, and so does one that trims to blank.
  if (!configured_model_id) return true;
  std::string_view configured = trim_white_space(*configured_model_id);
  return configured.empty() || configured != model_id;
}

Result<std::optional<SpeechModelSelection>> active_speech_model_selection_in(
    const std::optional<std::filesystem::path>& root, std::string_view language,
    const std::optional<std::string>& configured_model_id) {
  auto manifest = compiled_manifest();
  if (!manifest) return fail(manifest.error().display());
  std::string normalised = default_when_blank(language);
  auto candidates = speech_candidates(*manifest, normalised);
  // The English fallback also changes the language stored in the returned selection to "en".
  if (candidates.empty()) {
    normalised = "en";
    candidates = speech_candidates(*manifest, normalised);
  }
  return choose(root, candidates, std::move(normalised), configured_model_id);
}

Result<std::optional<SpeechModelSelection>> active_speech_model_selection(
    std::string_view language, const std::optional<std::string>& configured_model_id) {
  return active_speech_model_selection_in(models_root(), language, configured_model_id);
}

Result<std::optional<SpeechModelSelection>> repair_active_speech_model_selection_in(
    app::AppHandle& app, const std::optional<std::filesystem::path>& root) {
  auto state = app.try_state<settings::SettingsState>();
  if (!state) return fail("settings state is not registered");
  const settings::Settings snapshot = state->snapshot();
  auto selection =
      active_speech_model_selection_in(root, snapshot.dictation.language, snapshot.dictation.active_model_id);
  if (!selection) return selection;
  // No selection, or a stored id that already matches after trimming, leaves the settings
  // untouched.
  if (!*selection || !(*selection)->repairs(snapshot.dictation.active_model_id)) return selection;

  // The store reports whether the value actually changed; only then does it return new settings to
  // announce.
  auto repaired = state->repair_active_model_id((*selection)->model_id);
  if (!repaired) return std::unexpected(repaired.error());
  if (*repaired) settings::emit_settings_changed(app, std::move(**repaired), settings::kOriginModelRuntime);
  return selection;
}

Result<std::optional<SpeechModelSelection>> repair_active_speech_model_selection(app::AppHandle& app) {
  return repair_active_speech_model_selection_in(app, models_root());
}

bool smart_turn_supports_language(std::string_view language) {
  auto manifest = compiled_manifest();
  if (!manifest) return false;
  const AssetEntry* asset = smart_turn_entry(*manifest);
  if (!asset) return false;
  // The match is exact and case-sensitive after the blank/"auto" normalisation.
  return std::ranges::find(asset->languages, default_when_blank(language)) != asset->languages.end();
}

}  // namespace kestro::model_download

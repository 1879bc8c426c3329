/*
 * Builds the UTF-8 texts that the typing tests hand to the typist: fixed samples in several
 * scripts, a long pseudo-random text drawn from a pool of non-ASCII code points, a run of
 * consecutive code points, and a code point count to check what arrived. The long text is
 * repeatable because a fresh Lcg starts from the same state on each call, so equal arguments give
 * equal bytes. Characters are gathered as UTF-32 and only encoded at the end, so any cut lands
 * between code points and never inside a UTF-8 sequence.
 */
#include "support/typing_texts.hpp"

#include <algorithm>
#include <cstdint>

namespace kestro::testing {
namespace {

// Picks the byte count from the code point's size. For example, U+0410 is below 0x800, so it takes
// two bytes: 0xC0|(0x410>>6) = 0xD0, then 0x80|(0x410&0x3F) = 0x90.
void append_utf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The characters the long texts draw from, script by script.
std::vector<char32_t> character_pool() {
  struct Range {
    char32_t first;
    char32_t last;
    char32_t skip;  // a code point of the range that is left out (0: none)
  };
  // These ranges hold 64, 24, 24, 27, 36, 64, 31, 100 and 40 code points once the skips are
  // removed, so the pool has 410 entries in this order.
  const Range ranges[] = {
      {0x0410, 0x044F, 0},       // Cyrillic
      {0x03B1, 0x03C9, 0x03C2},  // Greek small letters (without the final sigma)
      {0x0391, 0x03A9, 0x03A2},  // Greek capitals
      {0x05D0, 0x05EA, 0},       // Hebrew
      {0x0627, 0x064A, 0},       // Arabic
      {0x0100, 0x013F, 0},       // Latin Extended-A
      {0x00E0, 0x00FF, 0x00F7},  // accented Latin-1 letters
      {0x4E00, 0x4E63, 0},       // CJK ideographs
      {0x1F600, 0x1F627, 0},     // emoji
  };
  std::vector<char32_t> pool;
  for (const Range& range : ranges) {
    // No range starts at 0, so a skip of 0 never drops a code point.
    for (char32_t c = range.first; c <= range.last; ++c) {
      if (c != range.skip) pool.push_back(c);
    }
  }
  return pool;
}

// A fixed-seed generator whose state is kept to 31 bits. The unsigned multiply wraps modulo 2^32,
// which is well defined. below() takes the state modulo `bound`, so `bound` must be nonzero.
class Lcg {
 public:
  std::uint32_t below(std::uint32_t bound) {
    state_ = (state_ * 1103515245u + 12345u) & 0x7FFFFFFFu;
    return state_ % bound;
  }

 private:
  std::uint32_t state_ = 12345;
};

}  // namespace

// The literals are split after an escape whenever the next character is a hex digit, as in
// "\xC3\x87" "a", because \x would otherwise swallow that digit into the escape.
std::vector<NamedText> script_texts() {
  return {
      {"accented Latin", "\xC3\x87" "a fait d\xC3\xA9j\xC3\xA0 l'\xC3\xA9t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich: na\xC3\xAFve fa\xC3\xA7" "ade, "
                         "\xC5\x81\xC3\xB3" "d\xC5\xBA, \xC3\x86r\xC3\xB8sk\xC3\xB8" "bing, \xC5\x8Csaka, S\xC3\xA3o Tom\xC3\xA9, "
                         "\xC4\x9F\xC3\xBC\xC5\x9F\xC4\xB1\xC3\xB6\xC3\xA7 \xC5\x91\xC5\xB1"},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! "
                   "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 "
                   "\xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 \xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 "
                   "\xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD1\x86\xD1\x83\xD0\xB7\xD1\x81\xD0\xBA\xD0\xB8\xD1\x85 "
                   "\xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA, \xD0\xB4\xD0\xB0 \xD0\xB2\xD1\x8B\xD0\xBF\xD0\xB5\xD0\xB9 "
                   "\xD1\x87\xD0\xB0\xD1\x8E."},
      {"Greek", "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC \xCF\x83\xCE\xBF\xCF\x85 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5! "
                "\xCE\x9E\xCE\xB5\xCF\x83\xCE\xBA\xCE\xB5\xCF\x80\xCE\xAC\xCE\xB6\xCF\x89 \xCF\x84\xCE\xB7\xCE\xBD "
                "\xCF\x88\xCF\x85\xCF\x87\xCE\xBF\xCF\x86\xCE\xB8\xCF\x8C\xCF\x81\xCE\xB1 "
                "\xCE\xB2\xCE\xB4\xCE\xB5\xCE\xBB\xCF\x85\xCE\xB3\xCE\xBC\xCE\xAF\xCE\xB1."},
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"
              "\xE3\x80\x81\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC\xE5\x92\x8C "
              "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8\xE3\x80\x82"},
      {"Arabic and Hebrew", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"
                            "\xD8\x8C \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D! 2024"},
      {"emoji with joiners", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB "                                // woman technologist
                             "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "   // family
                             "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88 "                 // rainbow flag
                             "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA "         // thumbs up, flag
                             "\xE2\x9D\xA4\xEF\xB8\x8F ok"},
      {"combining marks", "e\xCC\x81" "cole, n\xCC\x83, a\xCC\x88, Tie\xCC\x82\xCC\x81ng Vie\xCC\xA3\xCC\x82t, "
                          "\xE0\xA4\x95\xE0\xA4\xBF, o\xCC\xB6k"},
  };
}

std::string many_distinct_characters(std::size_t length, std::size_t distinct) {
  std::vector<char32_t> pool = character_pool();
  // Keeps the first `distinct` entries in range order, before the shuffle. For example, a
  // `distinct` of 64 keeps only the Cyrillic letters.
  pool.resize(std::min(distinct, pool.size()));
  Lcg random;
  // A Fisher–Yates shuffle. Every pick() that follows draws from the same generator, so any change
  // to the order or number of calls changes the whole text.
  for (std::size_t i = pool.size(); i > 1; --i) std::swap(pool[i - 1], pool[random.below(static_cast<std::uint32_t>(i))]);
  const auto pick = [&](std::uint32_t bound) { return random.below(bound); };
  std::u32string points;
  std::size_t next_new = 0;
  while (points.size() < length) {
    // Words are 2 to 6 characters long. Each kept pool entry is emitted once, in shuffled order,
    // before any repeats. This guarantees each appears only if `length` leaves room for them.
    // After that, one character in four is an ASCII lowercase letter.
    const std::uint32_t word = pick(5) + 2;
    for (std::uint32_t i = 0; i < word; ++i) {
      if (next_new < pool.size()) points.push_back(pool[next_new++]);
      else if (pick(4) == 0) points.push_back(U'a' + pick(26));
      else points.push_back(pool[pick(static_cast<std::uint32_t>(pool.size()))]);
    }
    // One separator in five is drawn from the six characters of " ,.;!?"; the rest are spaces.
    points.push_back(pick(5) == 0 ? U" ,.;!?"[pick(6)] : U' ');
  }
  // The last word can run past `length`, so the text is cut there. It may therefore end mid-word
  // or on a separator.
  points.resize(length);
  std::string text;
  for (const char32_t c : points) append_utf8(text, c);
  return text;
}

std::string consecutive_characters(char32_t first, std::size_t count) {
  std::string text;
  // For example, a `first` of U+0410 and a `count` of 3 give U+0410 to U+0412, which is six bytes.
  for (char32_t c = first; c < first + count; ++c) append_utf8(text, c);
  return text;
}

std::size_t code_point_count(const std::string& text) {
  // Counts every byte that is not a continuation byte (10xxxxxx), so each sequence counts once. An
  // "e" followed by a combining mark counts as 2.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace kestro::testing

// ICU as the platform's Unicode rules, in the backend module libkestro_icu.so.

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <climits>

#include "platform/module_export.hpp"
#include "platform/unicode.hpp"

namespace kestro::platform {
namespace {

class IcuText final : public UnicodeText {
 public:
  bool is_white_space(char32_t c) const override {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
  }

  std::string lower(std::string_view utf8) const override {
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    return lower;
  }

  std::optional<std::u16string> to_utf16(std::string_view utf8, std::size_t* substitutions) const override {
    if (utf8.size() > INT32_MAX) return std::nullopt;
    // UTF-16 never needs more units than UTF-8 has bytes.
    std::u16string units(utf8.size(), u'\0');
    int32_t length = 0;
    int32_t replaced = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), &length,
                         utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, &replaced, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    units.resize(static_cast<std::size_t>(length));
    if (substitutions) *substitutions = static_cast<std::size_t>(replaced);
    return units;
  }

  std::string to_utf8(std::u16string_view utf16) const override {
    std::string out;
    icu::UnicodeString(false, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()))
        .toUTF8String(out);
    return out;
  }
};

}  // namespace
}  // namespace kestro::platform

// The module's one instance, owned by the module; null only when it could not be made.
KESTRO_MODULE_EXPORT const kestro::platform::UnicodeText* kestro_icu_unicode_text() {
  try {
    static const kestro::platform::IcuText text;
    return &text;
  } catch (...) {
    return nullptr;
  }
}

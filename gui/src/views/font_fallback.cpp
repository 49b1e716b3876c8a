#include "tamsel/gui/views/font_fallback.hpp"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace tamsel::gui::assets {
namespace {

// Whether `font` (a match or a sorted candidate) can stand in for `c`: scalable, not a colour font,
// with a glyph for `c`, and named by a file.
std::optional<FontFile> usable(FcPattern* font, char32_t c) {
  FcCharSet* charset = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
      FcCharSetHasChar(charset, static_cast<FcChar32>(c)) == FcFalse) {
    return std::nullopt;
  }
  FcBool scalable = FcFalse;
  if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || scalable == FcFalse)
    return std::nullopt;
  FcBool color = FcFalse;
  if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color == FcTrue) return std::nullopt;
  FcChar8* file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) return std::nullopt;
  int index = 0;
  (void)FcPatternGetInteger(font, FC_INDEX, 0, &index);
  // The upper bits name an instance of a variable font; the face is the lower ones.
  return FontFile{reinterpret_cast<const char*>(file), index & 0xFFFF};
}

}  // namespace

std::optional<FontFile> find_fallback_font(char32_t c, FallbackStyle style) {
  // fontconfig's current configuration is shared; one question at a time.
  static std::mutex mu;
  std::lock_guard lock(mu);
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return std::nullopt;
  const char* family = style == FallbackStyle::Monospace ? "monospace" : "sans-serif";
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  int weight = FC_WEIGHT_REGULAR;
  if (style == FallbackStyle::SemiBold) weight = FC_WEIGHT_SEMIBOLD;
  if (style == FallbackStyle::ExtraBold) weight = FC_WEIGHT_EXTRABOLD;
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, static_cast<FcChar32>(c));
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcCharSetDestroy(wanted);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);

  std::optional<FontFile> found;
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    found = usable(match, c);
    FcPatternDestroy(match);
  }
  // The best match by family and weight may lack the character: the first font in fontconfig's
  // order of preference that has it.
  if (!found) {
    if (FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result)) {
      for (int i = 0; i < sorted->nfont && !found; ++i) {
        FcPattern* prepared = FcFontRenderPrepare(nullptr, pattern, sorted->fonts[i]);
        if (prepared == nullptr) continue;
        found = usable(prepared, c);
        FcPatternDestroy(prepared);
      }
      FcFontSetDestroy(sorted);
    }
  }
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace tamsel::gui::assets

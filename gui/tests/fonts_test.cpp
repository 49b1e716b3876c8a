// The characters in use and the fonts that draw them: what the frames draw is looked at, a character
// the bundled fonts lack is found in a font of the system through fontconfig, and the atlas baked next
// has its glyph in the fonts that drew it, within a bounded room.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "imgui_fixture.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/gui/views/font_fallback.hpp"
#include "tamsel/gui/views/fonts.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;

// Whether face `index` of the font file at `path` has a glyph for `c`.
bool file_has_glyph(const std::string& path, int index, char32_t c) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return false;
  FT_Face face = nullptr;
  bool has = false;
  if (FT_New_Face(lib, path.c_str(), index, &face) == 0) {
    has = FT_Get_Char_Index(face, c) != 0;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return has;
}

TEST(FallbackFonts, FontconfigFindsAFontWithAChineseCharacterInEveryStyle) {
  using assets::FallbackStyle;
  for (auto style : {FallbackStyle::Regular, FallbackStyle::SemiBold, FallbackStyle::ExtraBold,
                     FallbackStyle::Monospace}) {
    const auto found = assets::find_fallback_font(U'夜', style);
    ASSERT_TRUE(found.has_value()) << "style " << static_cast<int>(style)
                                   << " (scripts/setup installs fonts-noto-cjk)";
    EXPECT_TRUE(fs::exists(found->path)) << found->path;
    EXPECT_TRUE(file_has_glyph(found->path, found->index, U'夜')) << found->path << " #" << found->index;
  }
  // A bold style gets a bold face where the system has one.
  const auto regular = assets::find_fallback_font(U'夜', FallbackStyle::Regular);
  const auto bold = assets::find_fallback_font(U'夜', FallbackStyle::ExtraBold);
  ASSERT_TRUE(regular && bold);
  EXPECT_NE(*regular, *bold);
}

TEST(FallbackFonts, NoFontHasAnUnassignedCharacter) {
  EXPECT_FALSE(assets::find_fallback_font(U'\u0378', assets::FallbackStyle::Regular).has_value());
}

const assets::Family kFamilies[] = {assets::Family::Regular, assets::Family::SemiBold,
                                    assets::Family::ExtraBold, assets::Family::Monospace};

// Draws `text` in `f` in one frame of `ui`, and ends the frame for the glyphs' count as the window
// does: what the frame lacked, to bake.
std::optional<std::vector<assets::Glyph>> draw(testing::Headless& ui, ImFont* f, const std::string& text) {
  ui.frame([&] {
    ImGui::GetForegroundDrawList()->AddText(f, f->FontSize, {10, 10}, 0xFFFFFFFF, text.c_str());
  });
  return assets::glyphs_to_bake();
}

// `count` distinct ideographs from `first` on, as UTF-8.
std::string ideographs(char32_t first, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) core::utf8::append(out, first + static_cast<char32_t>(i));
  return out;
}

int glyphs_of(ImFont* f, char32_t first, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i)
    n += f->FindGlyphNoFallback(static_cast<ImWchar>(first + i)) != nullptr ? 1 : 0;
  return n;
}

// Leaves the atlas's room for glyphs as it was.
struct RoomKept {
  std::size_t was = assets::glyph_room();
  ~RoomKept() { assets::set_glyph_room(was); }
};

TEST(FontAtlas, ACharacterDrawnIsBakedInTheFontThatDrewItAndNoOther) {
  testing::Headless ui;
  ImFont* row = assets::font(assets::Family::ExtraBold, 18);
  ASSERT_EQ(row->FindGlyphNoFallback(U'夜'), nullptr);
  const auto wanted = draw(ui, row, "Überlied — 夜");
  ASSERT_TRUE(wanted.has_value()) << "the frame lacked a glyph";
  const auto asked = [&](char32_t c) {
    return std::any_of(wanted->begin(), wanted->end(), [c](assets::Glyph g) { return g.c == c; });
  };
  EXPECT_TRUE(asked(U'夜'));
  EXPECT_FALSE(asked(U'—')) << "baked from the start";
  assets::install_fonts(ImGui::GetIO());
  row = assets::font(assets::Family::ExtraBold, 18);
  const ImFontGlyph* night = row->FindGlyphNoFallback(U'夜');
  ASSERT_NE(night, nullptr);
  EXPECT_TRUE(night->Visible);
  // Sized for the family's em, an ideograph stands taller than a capital letter (about 0.9 em
  // against 0.7); sized for the same pixel size it would be no taller than one.
  const ImFontGlyph* h = row->FindGlyphNoFallback('H');
  ASSERT_NE(h, nullptr);
  EXPECT_GE(night->Y1 - night->Y0, 1.15f * (h->Y1 - h->Y0));
  EXPECT_LE(night->Y1 - night->Y0, 2.0f * (h->Y1 - h->Y0));
  for (auto family : kFamilies) {
    EXPECT_EQ(assets::font(family, 12.5f)->FindGlyphNoFallback(U'夜'), nullptr)
        << "family " << static_cast<int>(family) << " did not draw it";
  }
  EXPECT_EQ(ImGui::GetIO().FontDefault, assets::default_font());
  // Baked now: drawing it again asks for nothing.
  EXPECT_FALSE(draw(ui, row, "夜").has_value());
}

TEST(FontAtlas, EveryFamilyDrawsAChineseCharacterFromAFallbackFont) {
  testing::Headless ui;
  for (auto family : kFamilies) (void)draw(ui, assets::font(family, 13), "夜");
  assets::install_fonts(ImGui::GetIO());
  for (auto family : kFamilies) {
    EXPECT_NE(assets::font(family, 13)->FindGlyphNoFallback(U'夜'), nullptr) << static_cast<int>(family);
  }
}

TEST(FontAtlas, ALetterOfTheDataTheBundledFontsHaveIsBakedFromThem) {
  testing::Headless ui;
  ImFont* body = assets::font(assets::Family::Regular, 14.5f);
  ASSERT_EQ(body->FindGlyphNoFallback(U'ő'), nullptr);
  EXPECT_TRUE(draw(ui, body, "Erdő").has_value());
  assets::install_fonts(ImGui::GetIO());
  EXPECT_NE(assets::font(assets::Family::Regular, 14.5f)->FindGlyphNoFallback(U'ő'), nullptr);
}

TEST(FontAtlas, CharactersNoFontHasAreAskedForOnce) {
  // U+0378 is in no font; the toolkit's characters are 16 bits wide, so an emoji is the replacement
  // character, which is baked from the start, as are printable ASCII and the program's own characters.
  testing::Headless ui;
  ImFont* body = assets::font(assets::Family::Regular, 14.5f);
  EXPECT_FALSE(draw(ui, body, "A — … \U0001F3B5").has_value());
  EXPECT_TRUE(draw(ui, body, "\u0378").has_value());
  assets::install_fonts(ImGui::GetIO());
  body = assets::font(assets::Family::Regular, 14.5f);
  EXPECT_EQ(body->FindGlyphNoFallback(U'\u0378'), nullptr);
  EXPECT_FALSE(draw(ui, body, "\u0378").has_value()) << "looked for once";
}

TEST(FontAtlas, AFullAtlasEvictsWhatIsNotOnScreenAndStillDrawsWhatIs) {
  RoomKept kept;
  testing::Headless ui;
  // Room for 60 glyphs of the row's size.
  assets::set_glyph_room(60 * 20 * 20);
  const auto row = [] { return assets::font(assets::Family::ExtraBold, 18); };
  (void)draw(ui, row(), ideographs(U'\u4E00', 40));
  assets::install_fonts(ImGui::GetIO());
  ASSERT_EQ(glyphs_of(row(), U'\u4E00', 40), 40);
  // Another screen of 40: the first 40 are off screen now, and 20 of them make room.
  EXPECT_TRUE(draw(ui, row(), ideographs(U'\u5000', 40)).has_value());
  assets::install_fonts(ImGui::GetIO());
  EXPECT_EQ(glyphs_of(row(), U'\u5000', 40), 40) << "what is on screen is drawn";
  EXPECT_EQ(glyphs_of(row(), U'\u4E00', 40), 20) << "the rest of the room keeps the latest ones";
  // A screen with more than the room holds: as many as fit, and nothing more is asked for while it
  // is shown.
  EXPECT_TRUE(draw(ui, row(), ideographs(U'\u6000', 100)).has_value());
  assets::install_fonts(ImGui::GetIO());
  EXPECT_EQ(glyphs_of(row(), U'\u6000', 100), 60);
  EXPECT_FALSE(draw(ui, row(), ideographs(U'\u6000', 100)).has_value());
}

TEST(FontAtlas, TwentyOneThousandDistinctCharactersOnScreenBuildABoundedAtlas) {
  testing::Headless ui;
  std::string all;
  // A frame's draw list holds up to 65,536 vertices: 10,000 characters a frame.
  for (auto family : kFamilies) {
    for (int from = 0; from < 21000; from += 10000) {
      ui.frame([&] {
        ImFont* f = assets::font(family, 13);
        for (int i = from; i < std::min(from + 10000, 21000); i += 100) {
          ImGui::GetForegroundDrawList()->AddText(f, f->FontSize, {10, 10}, 0xFFFFFFFF,
                                                  ideographs(U'\u4E00' + i, 100).c_str());
        }
      });
    }
  }
  const auto wanted = assets::glyphs_to_bake();
  ASSERT_TRUE(wanted.has_value());
  const auto baked = assets::bake_fonts(*wanted);
  EXPECT_GT(baked.baked.size(), 1000u);
  EXPECT_LE(baked.atlas->TexWidth, 2048);
  EXPECT_LE(baked.atlas->TexHeight, 4096);
  assets::install_fonts(ImGui::GetIO());
  EXPECT_LE(ImGui::GetIO().Fonts->TexHeight, 4096);
}

// The characters above U+007E of the string literals in the C++ sources under `folder` (raw and as
// \u escapes; comments left out), with a file that uses each.
std::map<char32_t, std::string> literal_characters(const fs::path& folder) {
  std::map<char32_t, std::string> found;
  const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
  const std::regex escape(R"re(\\u([0-9a-fA-F]{4}))re");
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const auto ext = item.path().extension();
    if (!item.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    std::ifstream in(item.path());
    std::string line;
    while (std::getline(in, line)) {
      const auto comment = line.find("//");
      if (comment != std::string::npos && std::count(line.begin(), line.begin() + comment, '"') % 2 == 0) {
        line.resize(comment);
      }
      for (std::sregex_iterator m(line.begin(), line.end(), literal), end; m != end; ++m) {
        const std::string text = (*m)[1];
        for (std::size_t i = 0; i < text.size();) {
          if (core::utf8::valid_sequence_length(text, i) == 0) {
            ++i;
            continue;
          }
          const char32_t c = core::utf8::decode(text, i);
          if (c > 0x7E) found.emplace(c, item.path().string());
        }
        for (std::sregex_iterator e(text.begin(), text.end(), escape); e != end; ++e) {
          found.emplace(static_cast<char32_t>(std::stoul((*e)[1], nullptr, 16)), item.path().string());
        }
      }
    }
  }
  return found;
}

TEST(FontAtlas, EveryCharacterOfTheProgramsTextsIsBakedFromTheStart) {
  // The atlas bakes the characters of the data as they appear, but the program's own texts only as
  // they are at start: a text with a character outside that set would show "\uFFFD".
  testing::Headless ui;
  std::map<char32_t, std::string> used;
  for (const char* folder :
       {"gui/src", "gui/include", "gui/features", "ops/src", "ops/include", "core/src", "core/include",
        "platform/src", "platform/include", "evidence/src", "evidence/include"}) {
    used.merge(literal_characters(fs::path(TAMSEL_SOURCE_DIR) / folder));
  }
  EXPECT_TRUE(used.count(U'\u2014') == 1 && used.count(U'\u2026') == 1) << "the sources' texts were read";
  for (const auto& [c, file] : used) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFEFF) continue;  // never drawn
    for (auto family : kFamilies) {
      EXPECT_NE(assets::font(family, 14)->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
          << "family " << static_cast<int>(family) << " lacks U+" << std::hex << static_cast<unsigned>(c)
          << ", used in " << file;
    }
  }
}

}  // namespace
}  // namespace tamsel::gui

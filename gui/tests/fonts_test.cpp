// The characters in use and the fonts that draw them: what the screens draw from the data is
// collected, a character the bundled fonts lack is found in a font of the system through fontconfig,
// and a rebuilt atlas has its glyph.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "features/session_page/session_loader.hpp"
#include "imgui_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/gui/model/characters_in_use.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/views/font_fallback.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::ScopedTamselHome;

void register_session(const fs::path& home, const std::string& folder, const std::string& title) {
  core::Registry reg = core::Registry::new_registry();
  reg.projects.push_back(
      {"00000000-0000-4000-8000-000000000001", folder, title, "2026-06-17T10:00:00+02:00"});
  ASSERT_TRUE(core::registry::write_registry(home / "registry.json", reg).ok());
}

TEST(CharactersInUse, TheScreensDataGivesEveryCharacterBeyondPrintableAscii) {
  ScopedTamselHome home;
  register_session(home.path(), "/music/밤", "Überlied — 夜");
  GuiApp app;
  core::OpenedProject project;
  project.paths.project_dir = "/music/밤";
  project.manifest.title = "Überlied — 夜";
  core::Contributor signer;
  signer.contributor_id = "c";
  signer.display_name = "Ólafur 山田";
  project.manifest.contributors.push_back(signer);
  core::LedgerEntry take;
  take.contributor_id = "c";
  take.event_type = core::EventType::ManualCheckpoint;
  take.notes = "re-cut — 歌";
  core::ContentReference file;
  file.storage.local_path = "/music/밤/ボーカル.wav";
  take.content_refs.push_back(file);
  project.entries.push_back(take);
  show_opened_project(app, "/music/밤", project);
  app.jobs.outcome = Outcome{"Signed take 1 of Überlied — 夜.", true, std::string("détail")};
  app.wizard.name = "Ψυχή";
  app.page.take_description = "€5";

  CharacterSet set;
  collect_characters(app, set);
  for (char32_t c : std::u32string(U"Ü—夜밤Ó山田歌ボーカルéΨυχή€")) {
    EXPECT_TRUE(set.contains(c)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  const auto& chars = set.characters();
  EXPECT_TRUE(std::is_sorted(chars.begin(), chars.end()));
  EXPECT_TRUE(std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c > 0x7E; }));
  EXPECT_EQ(std::adjacent_find(chars.begin(), chars.end()), chars.end()) << "each character once";
}

TEST(CharactersInUse, TheRegistrysNamesAndFoldersAreKnownBeforeTheFirstFrame) {
  ScopedTamselHome home;
  register_session(home.path(), "/music/밤", "Überlied — 夜");
  const auto chars = characters_at_start();
  EXPECT_EQ(chars, (std::vector<char32_t>{U'Ü', U'—', U'夜', U'밤'}));
}

TEST(CharactersInUse, NoRegistryGivesNothing) {
  ScopedTamselHome home;
  EXPECT_TRUE(characters_at_start().empty());
}

TEST(CharacterSet, MalformedBytesAreSkippedAndEachCharacterKeptOnce) {
  CharacterSet set;
  EXPECT_FALSE(set.add_text("plain text, all printable ASCII ~"));
  // Stray continuation bytes, an invalid lead byte and a sequence cut short around one good character.
  EXPECT_TRUE(set.add_text("a\x80\xff夜\xe5\xa4"));
  EXPECT_EQ(set.characters(), std::vector<char32_t>{U'夜'});
  EXPECT_FALSE(set.add_text("夜夜"));
  EXPECT_TRUE(set.add_all({U'é', U'夜'}));
  EXPECT_FALSE(set.add_all({U'é'}));
  EXPECT_EQ(set.characters(), (std::vector<char32_t>{U'é', U'夜'}));
  // Control characters beyond ASCII are kept: the atlas decides what it bakes.
  EXPECT_TRUE(set.add_text("\u00a0"));
  EXPECT_TRUE(set.contains(U'\u00a0'));
}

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

TEST(FontAtlas, AChineseCharacterInUseHasItsGlyphInEveryFamilyAfterARebuild) {
  testing::Headless ui;
  for (auto family : kFamilies) ASSERT_EQ(assets::font(family, 14)->FindGlyphNoFallback(U'夜'), nullptr);
  EXPECT_TRUE(assets::add_characters({U'Ü', U'—', U'夜'}));
  assets::install_fonts(ImGui::GetIO());
  for (auto family : kFamilies) {
    for (float size : {11.0f, 14.5f, 26.0f}) {
      ImFont* f = assets::font(family, size);
      const ImFontGlyph* night = f->FindGlyphNoFallback(U'夜');
      ASSERT_NE(night, nullptr) << "family " << static_cast<int>(family) << " at " << size;
      EXPECT_TRUE(night->Visible);
      // Sized for the family's em, an ideograph stands taller than a capital letter (about 0.9 em
      // against 0.7); sized for the same pixel size it would be no taller than one.
      const ImFontGlyph* h = f->FindGlyphNoFallback('H');
      ASSERT_NE(h, nullptr);
      EXPECT_GE(night->Y1 - night->Y0, 1.15f * (h->Y1 - h->Y0))
          << "family " << static_cast<int>(family) << " at " << size;
      EXPECT_LE(night->Y1 - night->Y0, 2.0f * (h->Y1 - h->Y0))
          << "family " << static_cast<int>(family) << " at " << size;
    }
  }
  EXPECT_NE(ImGui::GetIO().FontDefault, nullptr);
  EXPECT_EQ(ImGui::GetIO().FontDefault, assets::default_font());
  // Baked now: asking again rebuilds nothing.
  EXPECT_FALSE(assets::add_characters({U'夜'}));
}

TEST(FontAtlas, ALetterOfTheDataTheBundledFontsHaveIsBakedFromThem) {
  testing::Headless ui;
  ASSERT_EQ(assets::font(assets::Family::Regular, 14.5f)->FindGlyphNoFallback(U'ő'), nullptr);
  EXPECT_TRUE(assets::add_characters({U'ő'}));
  assets::install_fonts(ImGui::GetIO());
  for (auto family : kFamilies) EXPECT_NE(assets::font(family, 13)->FindGlyphNoFallback(U'ő'), nullptr);
}

TEST(FontAtlas, CharactersThatCannotBeBakedAskForNoRebuild) {
  // Printable ASCII and the program's own characters are baked already; U+0378 is in no font; the
  // toolkit's characters are 16 bits wide, so an emoji cannot be baked.
  EXPECT_FALSE(assets::add_characters({U'A', U'—', U'…', U'\u0378', U'\U0001F3B5'}));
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

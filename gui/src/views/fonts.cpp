#include "tamsel/gui/views/fonts.hpp"

#include <fcntl.h>
#include <ft2build.h>
#include <imgui_freetype.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_set>
#include <vector>

#include "tamsel/gui/views/font_fallback.hpp"

namespace tamsel::gui {
namespace assets {

extern const unsigned char Archivo_Regular[];
extern const std::size_t Archivo_Regular_size;
extern const unsigned char Archivo_SemiBold[];
extern const std::size_t Archivo_SemiBold_size;
extern const unsigned char Archivo_ExtraBold[];
extern const std::size_t Archivo_ExtraBold_size;
extern const unsigned char DejaVuSans[];
extern const std::size_t DejaVuSans_size;
extern const unsigned char DejaVuSans_Bold[];
extern const std::size_t DejaVuSans_Bold_size;
extern const unsigned char DejaVuSansMono[];
extern const std::size_t DejaVuSansMono_size;

namespace {

struct Blob {
  const unsigned char* data;
  std::size_t size;
};

constexpr std::size_t kFamilies = 4;

// Each family's own font and the one merged in for the characters it lacks.
std::array<Blob, kFamilies> main_fonts() {
  return {Blob{Archivo_Regular, Archivo_Regular_size}, Blob{Archivo_SemiBold, Archivo_SemiBold_size},
          Blob{Archivo_ExtraBold, Archivo_ExtraBold_size}, Blob{DejaVuSansMono, DejaVuSansMono_size}};
}
std::array<Blob, kFamilies> merged_fonts() {
  return {Blob{DejaVuSans, DejaVuSans_size}, Blob{DejaVuSans_Bold, DejaVuSans_Bold_size},
          Blob{DejaVuSans_Bold, DejaVuSans_Bold_size}, Blob{DejaVuSans, DejaVuSans_size}};
}

// The characters every font bakes from the start: those the program's own texts write (with a few
// accented letters of Latin-1 the texts and their examples use), dashes, curly quotes, "…", "•", the
// arrows, signs and marks the screens use, and the replacement character. Every other character is
// baked when the screens first need it.
constexpr ImWchar kBaseRanges[] = {0x0020, 0x007E, 0x00A0, 0x00A0, 0x00A9, 0x00A9, 0x00B0, 0x00B0, 0x00B7,
                                   0x00B7, 0x00D7, 0x00D7, 0x00E5, 0x00E5, 0x00E9, 0x00E9, 0x00F1, 0x00F1,
                                   0x00FC, 0x00FC, 0x0152, 0x0153, 0x2010, 0x2027, 0x2190, 0x2193, 0x2197,
                                   0x2197, 0x21BB, 0x21BB, 0x2212, 0x2212, 0x2248, 0x2248, 0x2260, 0x2260,
                                   0x2264, 0x2265, 0x2500, 0x2500, 0x25B8, 0x25B8, 0x25CF, 0x25CF, 0x26A0,
                                   0x26A0, 0x2713, 0x2713, 0x2717, 0x2717, 0xFFFD, 0xFFFD, 0};

bool in_base(char32_t c) {
  for (const ImWchar* r = kBaseRanges; r[0] != 0; r += 2) {
    if (c >= r[0] && c <= r[1]) return true;
  }
  return false;
}

struct Baked {
  Family family;
  float size;
  ImFont* font;
};

// Every size each family is drawn at.
constexpr float kRegularSizes[] = {14.5f, 10.0f, 10.5f, 11.0f, 12.0f, 12.5f, 13.0f, 13.5f};
constexpr float kSemiBoldSizes[] = {9.5f, 12.5f, 13.0f, 13.5f, 14.0f, 14.5f, 15.0f};
constexpr float kExtraBoldSizes[] = {9.5f,  10.5f, 11.0f, 12.0f, 12.5f, 13.0f, 13.5f, 15.0f, 16.0f,
                                     17.0f, 18.0f, 19.0f, 22.0f, 23.0f, 25.0f, 26.0f, 30.0f};
constexpr float kMonoSizes[] = {12.5f, 11.0f};

// A font of the system that stands in for characters the bundled ones lack: its file mapped into
// memory for as long as the program runs (the atlas reads it at every build).
struct Fallback {
  FontFile file;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  FT_Face face = nullptr;  // for asking which characters it has
};

// What the atlas bakes beyond the base characters, and how. Touched by one thread at a time: the
// start's build, then the window's thread.
struct State {
  std::vector<Baked> baked;
  ImFont* default_font = nullptr;
  // The characters beyond the base set that a font draws, ascending, and every character looked at.
  std::vector<char32_t> extra;
  std::unordered_set<char32_t> looked_at;
  // The system's fonts in use, and per family the ones merged into it, in the order they were needed.
  std::vector<Fallback> fallbacks;
  std::array<std::vector<std::size_t>, kFamilies> family_fallbacks;
  // The glyph ranges of the last build (the atlas keeps pointers to them).
  std::vector<ImWchar> ranges;
  FT_Library freetype = nullptr;
  std::array<FT_Face, kFamilies> main_faces{};
  std::array<FT_Face, kFamilies> merged_faces{};
};

State& state() {
  static State s;
  return s;
}

FT_Library freetype() {
  State& s = state();
  if (s.freetype == nullptr && FT_Init_FreeType(&s.freetype) != 0) s.freetype = nullptr;
  return s.freetype;
}

FT_Face open_face(const unsigned char* data, std::size_t size, int index) {
  FT_Library lib = freetype();
  FT_Face face = nullptr;
  if (lib == nullptr ||
      FT_New_Memory_Face(lib, data, static_cast<FT_Long>(size), static_cast<FT_Long>(index), &face) != 0) {
    return nullptr;
  }
  return face;
}

bool has_glyph(FT_Face face, char32_t c) {
  return face != nullptr && FT_Get_Char_Index(face, static_cast<FT_ULong>(c)) != 0;
}

// Whether the family's own font or the one merged into it has `c`.
bool bundled_has(std::size_t family, char32_t c) {
  State& s = state();
  if (s.main_faces[family] == nullptr) {
    const Blob b = main_fonts()[family];
    s.main_faces[family] = open_face(b.data, b.size, 0);
  }
  if (s.merged_faces[family] == nullptr) {
    const Blob b = merged_fonts()[family];
    s.merged_faces[family] = open_face(b.data, b.size, 0);
  }
  return has_glyph(s.main_faces[family], c) || has_glyph(s.merged_faces[family], c);
}

// The fallback of `file`, mapped and opened the first time; none when it cannot be read.
std::optional<std::size_t> fallback_of(const FontFile& file) {
  State& s = state();
  for (std::size_t i = 0; i < s.fallbacks.size(); ++i) {
    if (s.fallbacks[i].file == file) return i;
  }
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  void* mapped = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (mapped == MAP_FAILED) return std::nullopt;
  Fallback f{file, static_cast<const unsigned char*>(mapped), static_cast<std::size_t>(st.st_size), nullptr};
  f.face = open_face(f.data, f.size, file.index);
  if (f.face == nullptr) {
    ::munmap(mapped, f.size);
    return std::nullopt;
  }
  s.fallbacks.push_back(f);
  return s.fallbacks.size() - 1;
}

// Whether a fallback font draws `c` in `family`: one the family already uses, else the one
// fontconfig finds, which the family then uses too.
bool fallback_has(std::size_t family, char32_t c) {
  State& s = state();
  for (std::size_t i : s.family_fallbacks[family]) {
    if (has_glyph(s.fallbacks[i].face, c)) return true;
  }
  const auto file = find_fallback_font(c, static_cast<FallbackStyle>(family));
  if (!file) return false;
  const auto i = fallback_of(*file);
  if (!i || !has_glyph(s.fallbacks[*i].face, c)) return false;
  s.family_fallbacks[family].push_back(*i);
  return true;
}

// The base ranges with every extra character, as the atlas takes them (pairs, then a 0).
std::vector<ImWchar> glyph_ranges() {
  std::vector<ImWchar> out(std::begin(kBaseRanges), std::end(kBaseRanges) - 1);
  for (char32_t c : state().extra) {
    out.push_back(static_cast<ImWchar>(c));
    out.push_back(static_cast<ImWchar>(c));
  }
  out.push_back(0);
  return out;
}

// Adds a font of `size` px made from `data` (kept alive by the caller) to the atlas. The atlas
// copies font bytes it does not own, at every size: a collection of Chinese, Japanese and Korean
// fonts is tens of megabytes. It is handed them as its own, then the mark is taken back, so that it
// neither copies nor frees them.
ImFont* add_font(ImFontAtlas& atlas, const unsigned char* data, std::size_t size, float px, bool merge,
                 int index) {
  ImFontConfig cfg;
  cfg.FontData = const_cast<unsigned char*>(data);
  cfg.FontDataSize = static_cast<int>(size);
  cfg.FontDataOwnedByAtlas = true;
  cfg.FontNo = index;
  cfg.SizePixels = px;
  cfg.GlyphRanges = state().ranges.data();
  cfg.OversampleH = 1;
  cfg.PixelSnapH = false;
  cfg.MergeMode = merge;
  ImFont* f = atlas.AddFont(&cfg);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return f;
}

// The height the rasteriser fits into a font's pixel size, in ems: its ascender plus descender.
float real_height(FT_Face face) {
  if (face == nullptr || face->units_per_EM == 0 || face->ascender - face->descender <= 0) return 1.0f;
  return static_cast<float>(face->ascender - face->descender) / static_cast<float>(face->units_per_EM);
}

ImFont* add(ImFontAtlas& atlas, std::size_t family, float size, bool with_fallbacks) {
  const Blob main = main_fonts()[family];
  const Blob merged = merged_fonts()[family];
  ImFont* f = add_font(atlas, main.data, main.size, size, false, 0);
  add_font(atlas, merged.data, merged.size, size, true, 0);
  if (!with_fallbacks) return f;
  State& s = state();
  if (s.family_fallbacks[family].empty()) return f;
  // A font's pixel size is its ascender plus descender, which differ widely between typefaces (a
  // Chinese, Japanese and Korean font has tall ones): each fallback is sized for the em of the
  // family's own font, so that its characters stand as tall as the letters around them.
  (void)bundled_has(family, U' ');  // the family's faces are open
  const float em = size / real_height(s.main_faces[family]);
  for (std::size_t i : s.family_fallbacks[family]) {
    const Fallback& fb = s.fallbacks[i];
    add_font(atlas, fb.data, fb.size, em * real_height(fb.face), true, fb.file.index);
  }
  return f;
}

bool build(ImFontAtlas& atlas, bool with_fallbacks) {
  State& s = state();
  s.ranges = glyph_ranges();
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.TexDesiredWidth = 0;  // the toolkit picks it by the glyphs' surface (up to 4096)
  s.baked.clear();
  // Body first: the toolkit's default font.
  constexpr auto regular = static_cast<std::size_t>(Family::Regular);
  constexpr auto semibold = static_cast<std::size_t>(Family::SemiBold);
  constexpr auto extrabold = static_cast<std::size_t>(Family::ExtraBold);
  constexpr auto mono = static_cast<std::size_t>(Family::Monospace);
  for (float z : kRegularSizes)
    s.baked.push_back({Family::Regular, z, add(atlas, regular, z, with_fallbacks)});
  for (float z : kSemiBoldSizes)
    s.baked.push_back({Family::SemiBold, z, add(atlas, semibold, z, with_fallbacks)});
  for (float z : kExtraBoldSizes) {
    s.baked.push_back({Family::ExtraBold, z, add(atlas, extrabold, z, with_fallbacks)});
  }
  for (float z : kMonoSizes) s.baked.push_back({Family::Monospace, z, add(atlas, mono, z, with_fallbacks)});
  s.default_font = s.baked.front().font;
  return atlas.Build();
}

}  // namespace

void build_fonts(ImFontAtlas& atlas) {
  State& s = state();
  if (build(atlas, true)) return;
  // A system font the toolkit cannot read: its characters are drawn as the replacement character.
  for (auto& list : s.family_fallbacks) list.clear();
  if (!build(atlas, false)) {
    std::fputs("the bundled fonts must build\n", stderr);
    std::abort();
  }
}

void install_fonts(ImGuiIO& io) {
  build_fonts(*io.Fonts);
  io.FontDefault = default_font();
}

ImFont* default_font() {
  return state().default_font;
}

bool add_characters(const std::vector<char32_t>& characters) {
  State& s = state();
  bool added = false;
  for (char32_t c : characters) {
    // The toolkit's characters are 16 bits wide; surrogates are no characters.
    if (c < 0x20 || c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF) || in_base(c)) continue;
    if (!s.looked_at.insert(c).second) continue;
    bool drawn = false;
    for (std::size_t family = 0; family < kFamilies; ++family) {
      if (bundled_has(family, c) || fallback_has(family, c)) drawn = true;
    }
    if (!drawn) continue;
    s.extra.insert(std::lower_bound(s.extra.begin(), s.extra.end(), c), c);
    added = true;
  }
  return added;
}

ImFont* font(Family family, float size) {
  ImFont* best = nullptr;
  float best_gap = 1e9f;
  for (const auto& b : state().baked) {
    if (b.family != family) continue;
    const float gap = std::fabs(b.size - size);
    if (gap < best_gap) {
      best_gap = gap;
      best = b.font;
    }
  }
  return best != nullptr ? best : ImGui::GetFont();
}

}  // namespace assets

ImFont* text_style_font(TextStyle style) {
  using assets::Family;
  switch (style) {
    case TextStyle::Heading:
    case TextStyle::H3:
      return assets::font(Family::ExtraBold, 26);
    case TextStyle::Title:
      return assets::font(Family::ExtraBold, 23);
    case TextStyle::Row:
      return assets::font(Family::ExtraBold, 18);
    case TextStyle::Entry:
      return assets::font(Family::ExtraBold, 16);
    case TextStyle::Button:
      return assets::font(Family::ExtraBold, 15);
    case TextStyle::Body:
      return assets::font(Family::Regular, 14.5f);
    case TextStyle::Meta:
      return assets::font(Family::Regular, 13.5f);
    case TextStyle::Small:
      return assets::font(Family::Regular, 12.5f);
    case TextStyle::Monospace:
      return assets::font(Family::Monospace, 12.5f);
    case TextStyle::Label:
      return assets::font(Family::Regular, 11);
  }
  return assets::font(Family::Regular, 14.5f);
}

}  // namespace tamsel::gui

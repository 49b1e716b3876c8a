#include "tamsel/gui/views/fonts.hpp"

#include <fcntl.h>
#include <ft2build.h>
#include <imgui_freetype.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
// baked when the screens draw it.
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

// Every size each family is drawn at.
constexpr float kRegularSizes[] = {14.5f, 10.0f, 10.5f, 11.0f, 12.0f, 12.5f, 13.0f, 13.5f};
constexpr float kSemiBoldSizes[] = {9.5f, 12.5f, 13.0f, 13.5f, 14.0f, 14.5f, 15.0f};
constexpr float kExtraBoldSizes[] = {9.5f,  10.5f, 11.0f, 12.0f, 12.5f, 13.0f, 13.5f, 15.0f, 16.0f,
                                     17.0f, 18.0f, 19.0f, 22.0f, 23.0f, 25.0f, 26.0f, 30.0f};
constexpr float kMonoSizes[] = {12.5f, 11.0f};

// A font of the atlas: a family at a size. Body first: the toolkit's default font.
struct Slot {
  Family family;
  float size;
};

const std::vector<Slot>& slots() {
  static const std::vector<Slot> table = [] {
    std::vector<Slot> t;
    for (float z : kRegularSizes) t.push_back({Family::Regular, z});
    for (float z : kSemiBoldSizes) t.push_back({Family::SemiBold, z});
    for (float z : kExtraBoldSizes) t.push_back({Family::ExtraBold, z});
    for (float z : kMonoSizes) t.push_back({Family::Monospace, z});
    return t;
  }();
  return table;
}

// A font of the system that stands in for characters the bundled ones lack: its file mapped into
// memory for as long as the program runs (every atlas baked reads it).
struct Fallback {
  FontFile file;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  FT_Face face = nullptr;  // for asking which characters it has
};

// Where the characters come from: the bundled fonts or the system's. Shared by every bake (one at a
// time, under the lock).
struct Sources {
  std::mutex mu;
  FT_Library freetype = nullptr;
  std::array<FT_Face, kFamilies> main_faces{};
  std::array<FT_Face, kFamilies> merged_faces{};
  // The system's fonts in use, and per family the ones it has needed, in that order.
  std::vector<Fallback> fallbacks;
  std::array<std::vector<std::size_t>, kFamilies> family_fallbacks;
  // Per family and character once looked at: a fallback's place, or one of the marks below.
  std::unordered_map<std::uint32_t, int> found;
};
constexpr int kBundled = -1;
constexpr int kNowhere = -2;

Sources& sources() {
  static Sources s;
  return s;
}

FT_Face open_face(Sources& s, const unsigned char* data, std::size_t size, int index) {
  if (s.freetype == nullptr && FT_Init_FreeType(&s.freetype) != 0) s.freetype = nullptr;
  FT_Face face = nullptr;
  if (s.freetype == nullptr || FT_New_Memory_Face(s.freetype, data, static_cast<FT_Long>(size),
                                                  static_cast<FT_Long>(index), &face) != 0) {
    return nullptr;
  }
  return face;
}

bool has_glyph(FT_Face face, char32_t c) {
  return face != nullptr && FT_Get_Char_Index(face, static_cast<FT_ULong>(c)) != 0;
}

// The family's own face, opened the first time.
FT_Face main_face(Sources& s, std::size_t family) {
  if (s.main_faces[family] == nullptr) {
    const Blob b = main_fonts()[family];
    s.main_faces[family] = open_face(s, b.data, b.size, 0);
  }
  return s.main_faces[family];
}

// Whether the family's own font or the one merged into it has `c`.
bool bundled_has(Sources& s, std::size_t family, char32_t c) {
  if (s.merged_faces[family] == nullptr) {
    const Blob b = merged_fonts()[family];
    s.merged_faces[family] = open_face(s, b.data, b.size, 0);
  }
  return has_glyph(main_face(s, family), c) || has_glyph(s.merged_faces[family], c);
}

// The fallback of `file`, mapped and opened the first time; none when it cannot be read.
std::optional<std::size_t> fallback_of(Sources& s, const FontFile& file) {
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
  f.face = open_face(s, f.data, f.size, file.index);
  if (f.face == nullptr) {
    ::munmap(mapped, f.size);
    return std::nullopt;
  }
  s.fallbacks.push_back(f);
  return s.fallbacks.size() - 1;
}

// Where `family` takes `c` from: its bundled fonts, a fallback it already uses, else the one
// fontconfig finds (which the family then uses too), or nowhere. Asked once per family and character.
int source_of(Sources& s, std::size_t family, char32_t c) {
  const std::uint32_t key = static_cast<std::uint32_t>(family) << 24 | static_cast<std::uint32_t>(c);
  if (const auto it = s.found.find(key); it != s.found.end()) return it->second;
  int source = kNowhere;
  if (bundled_has(s, family, c)) {
    source = kBundled;
  } else {
    for (std::size_t i : s.family_fallbacks[family]) {
      if (has_glyph(s.fallbacks[i].face, c)) {
        source = static_cast<int>(i);
        break;
      }
    }
    if (source == kNowhere) {
      if (const auto file = find_fallback_font(c, static_cast<FallbackStyle>(family))) {
        const auto i = fallback_of(s, *file);
        if (i && has_glyph(s.fallbacks[*i].face, c)) {
          s.family_fallbacks[family].push_back(*i);
          source = static_cast<int>(*i);
        }
      }
    }
  }
  s.found.emplace(key, source);
  return source;
}

// The height the rasteriser fits into a font's pixel size, in ems: its ascender plus descender.
float real_height(FT_Face face) {
  if (face == nullptr || face->units_per_EM == 0 || face->ascender - face->descender <= 0) return 1.0f;
  return static_cast<float>(face->ascender - face->descender) / static_cast<float>(face->units_per_EM);
}

// A fallback as one font of the atlas needs it.
struct FallbackUse {
  const unsigned char* data;
  std::size_t size;
  int index;
  float height;  // real_height of its face
};

// Adds a font of `px` px made from `data` (kept alive by the caller) to the atlas. The atlas copies
// font bytes it does not own, at every size: a collection of Chinese, Japanese and Korean fonts is
// tens of megabytes. It is handed them as its own, then the mark is taken back, so that it neither
// copies nor frees them.
ImFont* add_font(ImFontAtlas& atlas, const unsigned char* data, std::size_t size, float px, bool merge,
                 int index, const ImWchar* ranges) {
  ImFontConfig cfg;
  cfg.FontData = const_cast<unsigned char*>(data);
  cfg.FontDataSize = static_cast<int>(size);
  cfg.FontDataOwnedByAtlas = true;
  cfg.FontNo = index;
  cfg.SizePixels = px;
  cfg.GlyphRanges = ranges;
  cfg.OversampleH = 1;
  cfg.PixelSnapH = false;
  cfg.MergeMode = merge;
  ImFont* f = atlas.AddFont(&cfg);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return f;
}

std::uint32_t key_of(Glyph g) {
  return static_cast<std::uint32_t>(g.font) << 16 | g.c;
}
Glyph glyph_of(std::uint32_t key) {
  return {static_cast<std::uint16_t>(key >> 16), static_cast<char16_t>(key & 0xFFFF)};
}

// Builds `atlas` with every font at every size, the base characters and `glyphs`; the system's fonts
// only when `with_fallbacks`. Fills `out` but for the atlas.
bool build_into(ImFontAtlas& atlas, const std::vector<Glyph>& glyphs, bool with_fallbacks, BakedFonts& out) {
  const auto& table = slots();
  std::vector<std::vector<char16_t>> extra(table.size());
  std::vector<std::vector<FallbackUse>> used(table.size());
  std::array<float, kFamilies> main_height{};
  out.baked.clear();
  out.undrawable.clear();
  {
    Sources& s = sources();
    std::lock_guard lock(s.mu);
    for (std::size_t family = 0; family < kFamilies; ++family)
      main_height[family] = real_height(main_face(s, family));
    std::vector<std::vector<std::size_t>> slot_fallbacks(table.size());
    for (const Glyph g : glyphs) {
      if (g.font >= table.size() || g.c < 0x20 || (g.c >= 0xD800 && g.c <= 0xDFFF)) continue;
      const auto family = static_cast<std::size_t>(table[g.font].family);
      int source = source_of(s, family, g.c);
      if (source >= 0 && !with_fallbacks) source = kNowhere;
      if (source == kNowhere) {
        out.undrawable.push_back(g);
        continue;
      }
      extra[g.font].push_back(g.c);
      out.baked.push_back(g);
      auto& mine = slot_fallbacks[g.font];
      if (source >= 0 && std::find(mine.begin(), mine.end(), source) == mine.end()) {
        mine.push_back(static_cast<std::size_t>(source));
      }
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
      for (std::size_t f : slot_fallbacks[i]) {
        const Fallback& fb = s.fallbacks[f];
        used[i].push_back({fb.data, fb.size, fb.file.index, real_height(fb.face)});
      }
    }
  }

  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.TexDesiredWidth = 0;  // the toolkit picks it by the glyphs' surface, bounded by the room
  out.ranges.assign(table.size(), {});
  out.fonts.assign(table.size(), nullptr);
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto& ranges = out.ranges[i];
    ranges.assign(std::begin(kBaseRanges), std::end(kBaseRanges) - 1);
    std::sort(extra[i].begin(), extra[i].end());
    for (char16_t c : extra[i]) {
      ranges.push_back(static_cast<ImWchar>(c));
      ranges.push_back(static_cast<ImWchar>(c));
    }
    ranges.push_back(0);
    const auto family = static_cast<std::size_t>(table[i].family);
    const float size = table[i].size;
    const Blob main = main_fonts()[family];
    const Blob merged = merged_fonts()[family];
    out.fonts[i] = add_font(atlas, main.data, main.size, size, false, 0, ranges.data());
    add_font(atlas, merged.data, merged.size, size, true, 0, ranges.data());
    // A font's pixel size is its ascender plus descender, which differ widely between typefaces (a
    // Chinese, Japanese and Korean font has tall ones): each fallback is sized for the em of the
    // family's own font, so that its characters stand as tall as the letters around them.
    const float em = size / main_height[family];
    for (const FallbackUse& fb : used[i])
      add_font(atlas, fb.data, fb.size, em * fb.height, true, fb.index, ranges.data());
  }
  std::sort(out.baked.begin(), out.baked.end());
  std::sort(out.undrawable.begin(), out.undrawable.end());
  return atlas.Build();
}

// Builds as `build_into` does; a system font the toolkit cannot read leaves its characters out.
void build_or_leave_out(ImFontAtlas& atlas, const std::vector<Glyph>& glyphs, BakedFonts& out) {
  if (build_into(atlas, glyphs, true, out)) return;
  if (!build_into(atlas, glyphs, false, out)) {
    std::fputs("the bundled fonts must build\n", stderr);
    std::abort();
  }
}

float glyph_area(Glyph g) {
  // A generous square: an ideograph is about as wide as it is tall, plus the atlas's padding.
  const float side = std::ceil(slots()[g.font].size) + 2.0f;
  return side * side;
}

// What the window's thread knows of the glyphs: the atlas in use, and the glyphs beyond the base
// characters drawn (baked or lacking), with the frame that last drew them.
struct InUse {
  std::vector<ImFont*> fonts;
  std::vector<std::vector<ImWchar>> ranges;  // of an atlas built in place
  std::unordered_map<std::uint32_t, std::uint64_t> drawn;
  std::unordered_set<std::uint32_t> missing;     // drawn, not in the atlas
  std::unordered_set<std::uint32_t> undrawable;  // in no font
  std::unordered_set<std::uint32_t> left_out;    // on screen, but the atlas had no room
  std::uint64_t frame = 1;
  bool baking = false;
  std::size_t room = 2048 * 1024;
};

InUse& in_use() {
  static InUse u;
  return u;
}

// The glyphs to bake: the most recently drawn first, as long as they fit in the room. Baked glyphs
// that do not fit are forgotten (the next atlas evicts them); lacking ones that do not fit are left
// out while on screen (drawn as the replacement character) and forgotten otherwise.
std::vector<Glyph> plan() {
  InUse& u = in_use();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_recency;
  by_recency.reserve(u.drawn.size());
  std::uint64_t now = 0;
  for (const auto& [key, frame] : u.drawn) {
    by_recency.emplace_back(frame, key);
    now = std::max(now, frame);
  }
  std::sort(by_recency.begin(), by_recency.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<Glyph> out;
  u.left_out.clear();
  float area = 0;
  for (const auto& [frame, key] : by_recency) {
    const Glyph g = glyph_of(key);
    const float a = glyph_area(g);
    if (area + a <= static_cast<float>(u.room)) {
      area += a;
      out.push_back(g);
      continue;
    }
    if (frame == now && u.missing.count(key) != 0) {
      u.left_out.insert(key);
      continue;
    }
    u.missing.erase(key);
    u.drawn.erase(key);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Makes the fonts of `baked` the ones in use and takes note of what it holds.
void adopt(BakedFonts& baked) {
  InUse& u = in_use();
  u.fonts = baked.fonts;
  u.ranges = std::move(baked.ranges);
  std::unordered_set<std::uint32_t> now_baked;
  for (const Glyph g : baked.baked) {
    const auto key = key_of(g);
    now_baked.insert(key);
    u.missing.erase(key);
    u.left_out.erase(key);
    u.drawn.emplace(key, 0);
  }
  for (auto it = u.drawn.begin(); it != u.drawn.end();) {
    const bool evicted = now_baked.count(it->first) == 0 && u.missing.count(it->first) == 0;
    it = evicted ? u.drawn.erase(it) : std::next(it);
  }
  for (const Glyph g : baked.undrawable) {
    const auto key = key_of(g);
    u.undrawable.insert(key);
    u.missing.erase(key);
    u.drawn.erase(key);
  }
  u.baking = false;
}

bool all_ascii(const char* p, const char* end) {
  for (; p < end; ++p) {
    if ((static_cast<unsigned char>(*p) & 0x80) != 0) return false;
  }
  return true;
}

// Takes note of the characters of [begin, end) drawn in `f`: printable ASCII is always baked.
void note_drawn(const ImFont* f, const char* begin, const char* end) {
  if (begin == nullptr || f == nullptr) return;
  if (end == nullptr) end = begin + std::strlen(begin);
  if (all_ascii(begin, end)) return;
  InUse& u = in_use();
  const auto at = std::find(u.fonts.begin(), u.fonts.end(), f);
  if (at == u.fonts.end()) return;
  const auto slot = static_cast<std::uint32_t>(at - u.fonts.begin());
  for (const char* p = begin; p < end;) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    if (n <= 0 || c == 0) break;
    p += n;
    if (c <= 0x7E || c > 0xFFFF) continue;
    const std::uint32_t key = slot << 16 | c;
    if (f->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr) {
      if (!in_base(c)) u.drawn[key] = u.frame;
    } else if (u.undrawable.count(key) == 0) {
      u.missing.insert(key);
      u.drawn[key] = u.frame;
    }
  }
}

}  // namespace

BakedFonts bake_fonts(const std::vector<Glyph>& glyphs) {
  BakedFonts baked;
  baked.atlas = std::make_unique<ImFontAtlas>();
  build_or_leave_out(*baked.atlas, glyphs, baked);
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  baked.atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  return baked;
}

std::optional<std::vector<Glyph>> glyphs_to_bake() {
  InUse& u = in_use();
  ++u.frame;
  if (u.baking) return std::nullopt;
  bool wanted = false;
  for (const auto key : u.missing) {
    if (u.left_out.count(key) == 0) {
      wanted = true;
      break;
    }
  }
  if (!wanted) return std::nullopt;
  u.baking = true;
  return plan();
}

void baking_failed() {
  InUse& u = in_use();
  u.baking = false;
  u.left_out.insert(u.missing.begin(), u.missing.end());
}

std::unique_ptr<ImFontAtlas> use_fonts(ImGuiIO& io, BakedFonts&& baked) {
  adopt(baked);
  io.Fonts = baked.atlas.get();
  io.FontDefault = default_font();
  return std::move(baked.atlas);
}

void install_fonts(ImGuiIO& io) {
  BakedFonts baked;
  build_or_leave_out(*io.Fonts, plan(), baked);
  adopt(baked);
  io.FontDefault = default_font();
}

ImFont* default_font() {
  const auto& fonts = in_use().fonts;
  return fonts.empty() ? nullptr : fonts.front();
}

ImFont* font(Family family, float size) {
  const auto& fonts = in_use().fonts;
  const auto& table = slots();
  ImFont* best = nullptr;
  float best_gap = 1e9f;
  for (std::size_t i = 0; i < fonts.size() && i < table.size(); ++i) {
    if (table[i].family != family) continue;
    const float gap = std::fabs(table[i].size - size);
    if (gap < best_gap) {
      best_gap = gap;
      best = fonts[i];
    }
  }
  return best != nullptr ? best : ImGui::GetFont();
}

void set_glyph_room(std::size_t square_pixels) {
  in_use().room = square_pixels;
}

std::size_t glyph_room() {
  return in_use().room;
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

// The toolkit draws every text through its draw lists' AddText, and has no hook where a font is asked
// for a glyph it lacks: the link wraps AddText (see the views' link options), so that each text drawn
// is looked at for characters to bake before it is drawn. Both are called on the window's thread.
#define TAMSEL_ADD_TEXT _ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4
#define TAMSEL_ADD_TEXT_DEFAULT_FONT _ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_
#define TAMSEL_WRAP_NAME(prefix, name) prefix##name
#define TAMSEL_WRAP(prefix, name) TAMSEL_WRAP_NAME(prefix, name)

extern "C" {
void TAMSEL_WRAP(__real_, TAMSEL_ADD_TEXT)(ImDrawList* list, const ImFont* font, float size,
                                           const ImVec2& pos, ImU32 col, const char* begin, const char* end,
                                           float wrap_width, const ImVec4* clip);
void TAMSEL_WRAP(__real_, TAMSEL_ADD_TEXT_DEFAULT_FONT)(ImDrawList* list, const ImVec2& pos, ImU32 col,
                                                        const char* begin, const char* end);

void TAMSEL_WRAP(__wrap_, TAMSEL_ADD_TEXT)(ImDrawList* list, const ImFont* font, float size,
                                           const ImVec2& pos, ImU32 col, const char* begin, const char* end,
                                           float wrap_width, const ImVec4* clip) {
  // A line wholly outside what the list shows is not on screen (a text that wraps may reach into it).
  ImVec4 shown = list->_CmdHeader.ClipRect;
  if (clip != nullptr) {
    shown = {std::max(shown.x, clip->x), std::max(shown.y, clip->y), std::min(shown.z, clip->z),
             std::min(shown.w, clip->w)};
  }
  const float line = size > 0 ? size : list->_Data->FontSize;
  const bool one_line =
      wrap_width <= 0 &&
      (begin == nullptr ||
       std::memchr(begin, '\n',
                   end != nullptr ? static_cast<std::size_t>(end - begin) : std::strlen(begin)) == nullptr);
  const bool hidden = pos.y >= shown.w || pos.x >= shown.z || (one_line && pos.y + line <= shown.y);
  if (!hidden) tamsel::gui::assets::note_drawn(font != nullptr ? font : list->_Data->Font, begin, end);
  TAMSEL_WRAP(__real_, TAMSEL_ADD_TEXT)(list, font, size, pos, col, begin, end, wrap_width, clip);
}

void TAMSEL_WRAP(__wrap_, TAMSEL_ADD_TEXT_DEFAULT_FONT)(ImDrawList* list, const ImVec2& pos, ImU32 col,
                                                        const char* begin, const char* end) {
  tamsel::gui::assets::note_drawn(list->_Data->Font, begin, end);
  TAMSEL_WRAP(__real_, TAMSEL_ADD_TEXT_DEFAULT_FONT)(list, pos, col, begin, end);
}
}

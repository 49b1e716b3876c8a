#include "tamsel/gui/views/fonts.hpp"

#include <imgui_freetype.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// Every character the screens write: Latin with its supplements, general punctuation (dashes,
// curly quotes, "…", "•"), currency, letter-like symbols, arrows, mathematical operators, technical
// symbols, box drawing, geometric shapes and dingbats (✓ ✗).
constexpr ImWchar kRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x2000, 0x206F, 0x20A0, 0x20CF,
                               0x2100, 0x214F, 0x2190, 0x22FF, 0x2300, 0x23FF, 0x2500, 0x25FF,
                               0x2600, 0x26FF, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0};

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

std::vector<Baked>& baked() {
  static std::vector<Baked> fonts;
  return fonts;
}

ImFont* add(ImGuiIO& io, Blob main, Blob fallback, float size) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the bytes are the program's own constants
  cfg.OversampleH = 1;
  cfg.PixelSnapH = false;
  ImFont* f = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(main.data),
                                             static_cast<int>(main.size), size, &cfg, kRanges);
  ImFontConfig merge = cfg;
  merge.MergeMode = true;
  io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(fallback.data), static_cast<int>(fallback.size),
                                 size, &merge, kRanges);
  return f;
}

}  // namespace

void install_fonts(ImGuiIO& io) {
  const Blob regular{Archivo_Regular, Archivo_Regular_size};
  const Blob semibold{Archivo_SemiBold, Archivo_SemiBold_size};
  const Blob extrabold{Archivo_ExtraBold, Archivo_ExtraBold_size};
  const Blob sans{DejaVuSans, DejaVuSans_size};
  const Blob sans_bold{DejaVuSans_Bold, DejaVuSans_Bold_size};
  const Blob mono{DejaVuSansMono, DejaVuSansMono_size};

  io.Fonts->Clear();
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  io.Fonts->TexDesiredWidth = 2048;
  auto& fonts = baked();
  fonts.clear();
  // Body first: the toolkit's default font.
  for (float s : kRegularSizes) fonts.push_back({Family::Regular, s, add(io, regular, sans, s)});
  for (float s : kSemiBoldSizes) fonts.push_back({Family::SemiBold, s, add(io, semibold, sans_bold, s)});
  for (float s : kExtraBoldSizes) fonts.push_back({Family::ExtraBold, s, add(io, extrabold, sans_bold, s)});
  for (float s : kMonoSizes) fonts.push_back({Family::Monospace, s, add(io, mono, sans, s)});
  if (!io.Fonts->Build()) {
    std::fputs("the bundled fonts must build\n", stderr);
    std::abort();
  }
  io.FontDefault = fonts.front().font;
}

ImFont* font(Family family, float size) {
  ImFont* best = nullptr;
  float best_gap = 1e9f;
  for (const auto& b : baked()) {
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

/*
 * Paints the icons as strokes on a grid of 24 by 24 units, scaled to whatever rectangle they are
 * given, so no image files are needed. icon and icon_button reserve the space in the ImGui layout
 * and call paint_icon only if that item is visible. The spinner is the one animated icon: painting
 * it raises a shared flag, which take_animation_request reads and clears so that further frames
 * can be asked for.
 */
#include "tamsel/gui/views/icons.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::icons {
namespace {

// Maps grid units to screen pixels: in a box 48 px wide, u = 12 lands 24 px from the left. The
// axes scale separately, so a box that isn't square stretches the shape.
struct Grid {
  ImVec2 min;
  float w;
  float h;
  ImVec2 at(float u, float v) const { return {min.x + u * w / 24.0f, min.y + v * h / 24.0f}; }
};

// Joins neighbouring points with separate lines, so n points give n - 1 lines and a single point
// draws nothing. A closed shape has to repeat its first point at the end.
void chain(ImDrawList* d, const Grid& g, std::initializer_list<ImVec2> pts, ImU32 col, float s) {
  const ImVec2* prev = nullptr;
  for (const ImVec2& p : pts) {
    if (prev != nullptr) d->AddLine(g.at(prev->x, prev->y), g.at(p.x, p.y), col, s);
    prev = &p;
  }
}

void square(ImDrawList* d, const Grid& g, float u0, float v0, float u1, float v1, ImU32 col, float s) {
  // Stroked inside the square's edge.
  const ImVec2 a = g.at(u0, v0);
  const ImVec2 b = g.at(u1, v1);
  // A stroke lies half on each side of its path, so the path moves in by s / 2. In a 24 px box
  // with s = 2, a square from 3 to 10 is traced from 4 to 9 and its outer edge stays at 3 and 10.
  d->AddRect({a.x + s / 2, a.y + s / 2}, {b.x - s / 2, b.y - s / 2}, col, 0.0f, 0, s);
}

}  // namespace

// The flag is returned by reference so that the spinner can set it and take_animation_request can
// clear it. It is one flag for the whole program, however many spinners are painted.
bool& animation_requested() {
  static bool requested = false;
  return requested;
}

// Reading also clears, so a second call returns false until a spinner is painted again. It should
// have one caller per frame, after the painting.
bool take_animation_request() {
  const bool requested = animation_requested();
  animation_requested() = false;
  return requested;
}

void paint_icon(ImDrawList* d, Icon icon, ImVec2 min, ImVec2 max, Color color) {
  const Grid g{min, max.x - min.x, max.y - min.y};
  // Strokes grow with the icon, about 1.2 px at 14 px and 2.7 px at 32 px, and the floor of 1
  // keeps icons under 12 px from fading out.
  const float s = std::max(g.w / 12.0f, 1.0f);
  const ImU32 col = to_u32(color);
  const ImVec2 c{(min.x + max.x) / 2, (min.y + max.y) / 2};
  switch (icon) {
    case Icon::Key:
      // The radius is 4 grid units, so the ring ends just short of the shaft, which starts about
      // 4.3 units from its centre.
      d->AddCircle(g.at(9, 9), g.w / 6.0f, col, 24, s);
      chain(d, g, {{12.5f, 11.5f}, {21, 20}}, col, s);
      chain(d, g, {{17, 16}, {15, 18}}, col, s);
      break;
    case Icon::Help: {
      d->AddCircle(c, 0.375f * g.w, col, 32, s);
      ImFont* f = assets::font(assets::Family::ExtraBold, g.h / 2);
      const float size = g.h / 2;
      const ImVec2 ts = f->CalcTextSizeA(size, 1e9f, 0, "?");
      d->AddText(f, size, {c.x - ts.x / 2, c.y - ts.y / 2}, col, "?");
      break;
    }
    case Icon::Plus:
      chain(d, g, {{12, 5}, {12, 19}}, col, s);
      chain(d, g, {{5, 12}, {19, 12}}, col, s);
      break;
    case Icon::Warning:
      chain(d, g, {{12, 4}, {21, 20}, {3, 20}, {12, 4}}, col, s);
      chain(d, g, {{12, 10}, {12, 14}}, col, s);
      d->AddCircleFilled(g.at(12, 17.3f), 0.025f * g.w, col, 12);
      break;
    case Icon::ShieldCheck:
      chain(d, g, {{12, 3}, {19, 6}, {19, 11}, {16, 17}, {12, 21}, {8, 17}, {5, 11}, {5, 6}, {12, 3}}, col,
            s);
      chain(d, g, {{9, 12}, {11.2f, 14.2f}, {15.5f, 10}}, col, s);
      break;
    case Icon::ChevronRight:
      chain(d, g, {{9, 5}, {16, 12}, {9, 19}}, col, s);
      break;
    case Icon::Save:
      chain(d, g, {{5, 4}, {16, 4}, {19, 7}, {19, 20}, {5, 20}, {5, 4}}, col, s);
      chain(d, g, {{9, 4}, {9, 9}, {15, 9}, {15, 4}}, col, s);
      chain(d, g, {{9, 20}, {9, 15}, {15, 15}, {15, 20}}, col, s);
      break;
    case Icon::Package:
      chain(d, g, {{4, 7}, {12, 3}, {20, 7}, {20, 17}, {12, 21}, {4, 17}, {4, 7}}, col, s);
      chain(d, g, {{4, 7}, {12, 11}, {20, 7}}, col, s);
      chain(d, g, {{12, 11}, {12, 21}}, col, s);
      break;
    case Icon::Check:
      chain(d, g, {{4, 12.5f}, {9, 17.5f}, {20, 6.5f}}, col, s);
      break;
    case Icon::Spinner: {
      // Three radians a second, a full turn in about 2.1 s. The angle comes from the clock and not
      // from a frame count, so the speed doesn't depend on the frame rate.
      const float a = 3.0f * static_cast<float>(ImGui::GetTime());
      const float r = g.w / 3.0f;
      ImVec2 pts[25];
      for (int k = 0; k < 25; ++k) {
        // The 25 points span 24 steps of pi / 16, which is 270 degrees and leaves a quarter of the
        // circle open.
        const float ang = a + static_cast<float>(k) * static_cast<float>(M_PI) / 16.0f;
        pts[k] = {c.x + r * std::cos(ang), c.y + r * std::sin(ang)};
      }
      if (s > 0 && color.a > 0) d->AddPolyline(pts, 25, col, ImDrawFlags_None, s);
      // Frames keep coming while a spinner is on screen, and stop as soon as none is painted.
      animation_requested() = true;
      break;
    }
    case Icon::Pencil:
      chain(d, g, {{17, 3}, {21, 7}, {7.5f, 20.5f}, {2, 22}, {3.5f, 16.5f}, {17, 3}}, col, s);
      break;
    case Icon::Gear: {
      const float r1 = 0.3f * g.w;
      // The teeth run from the ring outwards: at 32 px from radius 9.6 to 13.44, inside the box's
      // half width of 16.
      const float r2 = r1 + 0.12f * g.w;
      d->AddCircle(c, r1, col, 32, s);
      d->AddCircleFilled(c, 0.1f * g.w, col, 16);
      for (int k = 0; k < 8; ++k) {
        const float ang = static_cast<float>(k) * static_cast<float>(M_PI) / 4.0f;
        d->AddLine({c.x + r1 * std::cos(ang), c.y + r1 * std::sin(ang)},
                   {c.x + r2 * std::cos(ang), c.y + r2 * std::sin(ang)}, col, s);
      }
      break;
    }
    case Icon::Grid:
      // Each square is 7 units wide, with 4 units between neighbours and a margin of 3 all round.
      square(d, g, 3, 3, 10, 10, col, s);
      square(d, g, 14, 3, 21, 10, col, s);
      square(d, g, 14, 14, 21, 21, col, s);
      square(d, g, 3, 14, 10, 21, col, s);
      break;
    case Icon::None:
      break;
  }
}

bool icon(Icon which, float size, Color color) {
  // Read before the Dummy, which moves the cursor on. The hover and visibility checks that follow
  // refer to that Dummy, so no other item may come between.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({size, size});
  const bool hovered = ImGui::IsItemHovered();
  // An icon scrolled out of view isn't painted, so a spinner there asks for no more frames.
  if (ImGui::IsItemVisible())
    paint_icon(ImGui::GetWindowDrawList(), which, pos, {pos.x + size, pos.y + size}, color);
  return hovered;
}

bool icon_button(const char* id, Color hover_color, Icon which, float size, Color color) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The id must be unique within its window, as ImGui tracks the press by it. The hover state is
  // read before painting, so the colour changes in the same frame.
  const bool clicked = ImGui::InvisibleButton(id, {size, size});
  const bool hovered = ImGui::IsItemHovered();
  if (ImGui::IsItemVisible()) {
    paint_icon(ImGui::GetWindowDrawList(), which, pos, {pos.x + size, pos.y + size},
               hovered ? hover_color : color);
  }
  return clicked;
}

}  // namespace tamsel::gui::icons

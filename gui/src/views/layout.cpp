// The layout helpers of the screens: spacing, measured and wrapped text, rules, and rows laid out only
// while in view.
#include "tamsel/gui/views/layout.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui {

namespace layout {

void space(float height) {
  dialogs::gap(height - ImGui::GetStyle().ItemSpacing.y);
}

float text_width(ImFont* f, std::string_view text) {
  return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

void wrapped(ImFont* f, Color color, std::string_view text, float width) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size = f->CalcTextSizeA(f->FontSize, FLT_MAX, width, text.data(), text.data() + text.size());
  ImGui::Dummy({width, size.y});
  if (ImGui::IsItemVisible()) {
    ImGui::GetWindowDrawList()->AddText(f, f->FontSize, pos, to_u32(color), text.data(),
                                        text.data() + text.size(), width);
  }
}

void rule(float width, float thickness, Color color) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine({pos.x, pos.y + thickness / 2}, {pos.x + width, pos.y + thickness / 2},
                                      to_u32(color), thickness);
  ImGui::Dummy({width, 0});
}

void clipped_rows(std::size_t count, const std::function<float(std::size_t)>& top,
                  const std::function<void(std::size_t)>& draw) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  // Space for `n` skipped rows of summed height `h`: the last row's spacing comes with the item.
  auto skip = [&](float h, std::size_t n) {
    if (n > 0) ImGui::Dummy({0, h + static_cast<float>(n - 1) * spacing});
  };
  const float y = ImGui::GetCursorScreenPos().y;
  // The first row whose bottom reaches the clip rectangle (the bottoms only grow).
  std::size_t lo = 0;
  std::size_t hi = count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (y + top(mid + 1) + static_cast<float>(mid) * spacing >= clip.Min.y) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  std::size_t i = lo;
  skip(top(i), i);
  for (; i < count && ImGui::GetCursorScreenPos().y <= clip.Max.y; ++i) draw(i);
  skip(top(count) - top(i), count - i);
}

}  // namespace layout

}  // namespace tamsel::gui

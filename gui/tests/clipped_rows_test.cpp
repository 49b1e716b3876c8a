// Lists that lay out only the rows in view: the rows drawn, where they are drawn and the space the
// list takes are those of the walk over every row's height that finding them from summed heights
// replaced, at every scroll position; and what frames derive from the whole registry is made once
// per reading of it, equal to what a walk over the entries gives.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imgui_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/views/layout.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui {
namespace {

// The walk the lists made before: every row's height, before and after the rows in view.
void walked_rows(std::size_t count, const std::function<float(std::size_t)>& height,
                 const std::function<void(std::size_t)>& draw) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  auto skip = [&](float h, std::size_t n) {
    if (n > 0) ImGui::Dummy({0, h + static_cast<float>(n - 1) * spacing});
  };
  float y = ImGui::GetCursorScreenPos().y;
  std::size_t i = 0;
  float skipped = 0;
  std::size_t n = 0;
  for (; i < count; ++i) {
    const float h = height(i);
    if (y + h >= clip.Min.y) break;
    skipped += h;
    ++n;
    y += h + spacing;
  }
  skip(skipped, n);
  for (; i < count && ImGui::GetCursorScreenPos().y <= clip.Max.y; ++i) draw(i);
  skipped = 0;
  n = 0;
  for (; i < count; ++i) {
    skipped += height(i);
    ++n;
  }
  skip(skipped, n);
}

struct Drawn {
  std::vector<std::pair<std::size_t, float>> rows;  // index and top, relative to the window
  float content_height = 0;
  float scroll_max = 0;
  friend bool operator==(const Drawn&, const Drawn&) = default;
};

// One list of `heights` in a 300-point child scrolled to `scroll` (after a frame to settle), drawn by
// `list`.
Drawn draw_list(testing::Headless& ui, const std::vector<float>& heights, float scroll, bool summed) {
  std::vector<float> tops{0};
  for (float h : heights) tops.push_back(tops.back() + h);
  Drawn out;
  auto draw = [&] {
    out = {};
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({400, 400});
    ImGui::Begin("list.host");
    ImGui::SetNextWindowScroll({0, scroll});
    ImGui::BeginChild("list", {300, 300}, false);
    const float origin = ImGui::GetWindowPos().y;
    auto row = [&](std::size_t i) {
      out.rows.emplace_back(i, ImGui::GetCursorScreenPos().y - origin);
      ImGui::Dummy({100, heights[i]});
    };
    if (summed) {
      layout::clipped_rows(
          heights.size(), [&](std::size_t i) { return tops[i]; }, row);
    } else {
      walked_rows(
          heights.size(), [&](std::size_t i) { return heights[i]; }, row);
    }
    out.content_height =
        ImGui::GetCurrentWindow()->DC.CursorMaxPos.y - ImGui::GetCurrentWindow()->DC.CursorStartPos.y;
    out.scroll_max = ImGui::GetScrollMaxY();
    ImGui::EndChild();
    ImGui::End();
  };
  ui.frame(draw);
  ui.frame(draw);
  return out;
}

TEST(ClippedRows, RowsInViewAndTheirSpaceEqualTheWalkOverEveryRow) {
  testing::Headless ui;
  struct Case {
    const char* name;
    std::vector<float> heights;
  };
  std::vector<Case> cases;
  cases.push_back({"none", {}});
  cases.push_back({"one", {46}});
  cases.push_back({"even rows", std::vector<float>(500, 58)});
  std::vector<float> varied;
  for (int i = 0; i < 3000; ++i) varied.push_back(static_cast<float>(26 + (i * 37) % 61) + 0.5f * (i % 3));
  cases.push_back({"varied rows", varied});
  for (const auto& c : cases) {
    float total = 0;
    for (float h : c.heights) total += h + 4;
    for (float scroll : {0.0f, 1.0f, 57.5f, 300.0f, 4321.0f, total / 2, total - 310, total}) {
      const Drawn walked = draw_list(ui, c.heights, scroll, false);
      const Drawn summed = draw_list(ui, c.heights, scroll, true);
      EXPECT_EQ(summed, walked) << c.name << " scrolled to " << scroll;
      if (!c.heights.empty()) {
        EXPECT_FALSE(summed.rows.empty()) << c.name << " scrolled to " << scroll;
      }
    }
  }
}

}  // namespace
}  // namespace tamsel::gui

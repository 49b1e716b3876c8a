// What is drawn inside the cells of one row of the full session list: the name (with its DAW badge),
// the last save, the takes, the chevron, and for a session whose folder no longer leads to its
// history the name and "Folder moved". Each cell paints inside its rectangle only; none keeps state.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/palette.hpp"

namespace tamsel::gui::session_list {

// A cell's rectangle.
struct Cell {
  ImVec2 min;
  ImVec2 max;
  [[nodiscard]] float width() const { return max.x - min.x; }
  [[nodiscard]] float height() const { return max.y - min.y; }
};

void name_cell(const Cell& cell, const Palette& p, const core::RegistryEntry& entry,
               const std::optional<std::string>& daw_name);
// The DAW tag at `pos` inside a name cell; returns its width.
float daw_badge(ImVec2 pos, const Palette& p, const std::string& daw_name);
void last_save_cell(const Cell& cell, const Palette& p, const std::optional<std::string>& last_take_at,
                    const core::Clock& clock);
void history_cell(const Cell& cell, const Palette& p, std::uint64_t take_count);
void chevron_cell(const Cell& cell, const Palette& p);
void problem_name_cell(const Cell& cell, const Palette& p, const core::RegistryEntry& entry);
// "Folder moved", or the problem's own words (`label`) when the folder is still in place.
void folder_moved_cell(const Cell& cell, const Palette& p, std::string_view label = "Folder moved");

}  // namespace tamsel::gui::session_list

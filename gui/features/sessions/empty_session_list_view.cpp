/*
 * Lays out the welcome text as one ImGui group and ends it with two buttons, one setting the
 * wizard's open flag and the other handing the jobs and picker to session_list::open_existing.
 */
#include "features/sessions/empty_session_list_view.hpp"

#include <algorithm>

#include "features/sessions/session_list.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::sessions {

void empty_state(ListParts& parts) {
  const Palette& p = parts.palette;
  // ImGui adds this spacing after each item by itself, so it is taken off every gap below.
  const float space = ImGui::GetStyle().ItemSpacing.y;
  const float width = std::min(560.0f, ImGui::GetContentRegionAvail().x);
  ImGui::BeginGroup();
  ImFont* mono = text_style_font(TextStyle::Monospace);
  widgets::spaced_text_line(mono, p.accent, "00 SESSIONS", 1.5f);
  dialogs::gap(8 - space);
  widgets::text(assets::font(assets::Family::ExtraBold, 25), p.ink, session_list::kEmptyTitle);
  dialogs::gap(8 - space);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.7), session_list::kEmptyText);
  ImGui::PopTextWrapPos();
  dialogs::gap(18 - space);
  empty_state_buttons(parts);
  ImGui::EndGroup();
}

void empty_state_buttons(ListParts& parts) {
  const Palette& p = parts.palette;
  if (widgets::primary_button(p, "Choose a session folder").clicked) parts.wizard.details_open = true;
  ImGui::SameLine();
  // Greyed out while a job runs, when open_existing would refuse anyway; the first button stays
  // usable because it starts no job.
  ImGui::BeginDisabled(parts.jobs.busy());
  if (widgets::secondary_button(p, "Open existing").clicked)
    session_list::open_existing(parts.jobs, parts.picker);
  ImGui::EndDisabled();
}

}  // namespace tamsel::gui::sessions

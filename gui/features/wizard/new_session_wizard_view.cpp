/*
 * Draws the wizard's two step windows each frame and passes clicks and Enter on to the functions
 * of new_session_wizard.hpp. show_windows packs the wizard, palette, jobs, picker and credentials
 * into Parts, which the windows' callbacks copy. Fields edit the wizard's state in place, and the
 * main buttons work out from it each frame whether they are enabled. Two open flags decide which
 * window is drawn; they are set by the called functions, not here.
 */
#include "features/wizard/new_session_wizard_view.hpp"

#include <memory>
#include <string>
#include <utility>

#include "features/wizard/new_session_wizard.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::wizard {
namespace {

// What the windows show and act through; copied into what may run at the end of the frame.
struct Parts {
  // References, so a copy of Parts still edits the caller's wizard and jobs, which must outlive
  // any callback that holds one.
  NewSessionWizardState& w;
  const Palette& p;
  Jobs& jobs;
  FilePicker* picker;
  std::shared_ptr<core::CredentialStore> credentials;
};

// ImGui already adds this spacing after an item, so callers subtract it from the distance they
// want: with a spacing of 8, a 16 px distance asks for a gap of 8.
float space() {
  return ImGui::GetStyle().ItemSpacing.y;
}

void field_label(const Palette& p, std::string_view text) {
  widgets::section_label(text, fade(p.ink, 0.53), 11, p.accent, p.warn);
  dialogs::gap(4 - space());
}

// The folder box and "Browse".
void folder_row(const Parts& ui) {
  const Palette& p = ui.p;
  const NewSessionWizardState& w = ui.w;
  ImFont* mono = text_style_font(TextStyle::Monospace);
  const float browse_w = widgets::button_size("Browse", Icon::None).x;
  // What is left for the box once "Browse" and the spacing before it have their place. The 20 px
  // below are 10 of padding on each side: with 392 px of room the text gets at most 372, and the
  // box shrinks to fit shorter text.
  const float room = ImGui::GetContentRegionAvail().x - browse_w - ImGui::GetStyle().ItemSpacing.x;
  const std::string text = folder_text(w);
  const std::string shown = widgets::fit_text(mono, text, room - 20);
  const float text_w = mono->CalcTextSizeA(mono->FontSize, 1e9f, 0, shown.c_str()).x;
  const ImVec2 box{text_w + 20, 35};
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Drawing through the draw list does not move the layout cursor, so the dummy reserves the
  // space. It is also the item the hover text belongs to, which is why that follows directly, and
  // only when the path was shortened.
  ImGui::Dummy(box);
  if (shown != text) widgets::hover_text(text);
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(at, {at.x + box.x, at.y + box.y}, to_u32(p.input));
  d->AddRect({at.x + 0.5f, at.y + 0.5f}, {at.x + box.x - 0.5f, at.y + box.y - 0.5f},
             to_u32(fade(p.ink, 0.2)));
  d->AddText(mono, mono->FontSize, {at.x + 10, at.y + (box.y - mono->FontSize) / 2},
             to_u32(w.folder ? fade(p.ink, 0.93) : fade(p.ink, 0.48)), shown.c_str());
  ImGui::SameLine();
  if (widgets::secondary_button(p, "Browse").clicked) browse(ui.w, ui.jobs, ui.picker);
}

void details_body(const Parts& ui) {
  const Palette& p = ui.p;
  NewSessionWizardState& w = ui.w;
  field_label(p, "Session folder");
  folder_row(ui);
  dialogs::gap(16 - space());
  field_label(p, "Session name");
  widgets::text_field(p, "##wizard.name", w.name, "What you'd call this session");
  dialogs::gap(16 - space());
  field_label(p, "Credit this work to");
  widgets::text_field(p, "##wizard.credit", w.credit, "Artist or engineer name");
  dialogs::gap(16 - space());
  widgets::side_note(p, kCreditNote);
  dialogs::gap(16 - space());
  ImGui::Checkbox("Save full file copies with each take", &w.keep_full_copies);
  widgets::hover_text(kCopiesHover);
}

}  // namespace

bool option_card(const Palette& p, const char* id, bool selected, std::string_view title,
                 std::string_view subtitle) {
  // Taken before the button, which moves the cursor past the card; all drawing below is placed
  // from this point.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size{ImGui::GetContentRegionAvail().x, 58};
  const bool clicked = ImGui::InvisibleButton(id, size);
  // A card scrolled out of view skips its drawing, but it has already taken its space and still
  // reports its click.
  if (!ImGui::IsItemVisible()) return clicked;
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 end{at.x + size.x, at.y + size.y};
  ImDrawList* d = ImGui::GetWindowDrawList();
  if (selected) {
    d->AddRectFilled(at, end, to_u32(fade(p.accent, 0.1)));
  } else if (hovered) {
    d->AddRectFilled(at, end, to_u32(fade(p.ink, 0.04)));
  }
  const Color outline = selected ? p.accent : fade(p.ink, hovered ? 0.25 : 0.15);
  d->AddRect({at.x + 0.5f, at.y + 0.5f}, {end.x - 0.5f, end.y - 0.5f}, to_u32(outline));
  ImFont* t = assets::font(assets::Family::ExtraBold, 15);
  ImFont* m = text_style_font(TextStyle::Meta);
  const std::string title_text = widgets::fit_text(t, title, size.x - 24);
  const std::string sub_text = widgets::fit_text(m, subtitle, size.x - 24);
  d->AddText(t, t->FontSize, {at.x + 12, at.y + 9}, to_u32(p.ink), title_text.c_str());
  d->AddText(m, m->FontSize, {at.x + 12, at.y + 9 + t->FontSize + 4}, to_u32(fade(p.ink, 0.68)),
             sub_text.c_str());
  return clicked;
}

namespace {

void step_details(const Parts& ui) {
  details_body(ui);
}

void details_buttons(const Parts& ui, widgets::RightToLeft& row) {
  const Palette& p = ui.p;
  // Read once, so the button and Enter agree within the frame. continue_to_layout tests the same
  // condition again when it runs, so a second trigger does not start another look-up while the
  // first is running.
  const bool enabled = can_continue(ui.w, ui.jobs.busy());
  row.next(widgets::button_size("Continue", Icon::None).x, 35);
  ImGui::BeginDisabled(!enabled);
  if (widgets::primary_button(p, "Continue").clicked) continue_to_layout(ui.w, ui.jobs);
  ImGui::EndDisabled();
  if (!ready(ui.w)) widgets::hover_text(kReadyHint);
  dialogs::main_action_on_enter(enabled, [ui] { continue_to_layout(ui.w, ui.jobs); });
  row.next(widgets::button_size("Cancel", Icon::None).x, 35);
  if (widgets::secondary_button(p, "Cancel").clicked) cancel_details(ui.w);
}

void step_layout(const Parts& ui) {
  const Palette& p = ui.p;
  NewSessionWizardState& w = ui.w;
  ImGui::PushTextWrapPos(0);
  widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.78), kLayoutIntro, true);
  ImGui::PopTextWrapPos();
  dialogs::gap(12 - space());
  const std::size_t n = w.found_project_files.size();
  if (option_card(p, "wizard.card.0", w.layout_choice == 0, shared_card_title(n),
                  "One shared history covering every file.")) {
    choose_layout(ui.w, 0);
  }
  dialogs::gap(8 - space());
  for (std::size_t k = 1; k <= n; ++k) {
    // The cards in this loop share one id, as do their subfolder fields, so each k needs its own
    // scope. Clicking card 3 while card 1 is chosen draws both fields in that frame, and without
    // the scope they would count as the same item.
    ImGui::PushID(static_cast<int>(k));
    if (option_card(p, "wizard.card", w.layout_choice == k, file_card_title(w.found_project_files[k - 1]),
                    "Give it its own session and subfolder.")) {
      choose_layout(ui.w, k);
    }
    // Tested after the click is handled, so the field opens in the same frame as its card is
    // chosen, with the file's stem filled in if it was empty.
    if (w.layout_choice == k) {
      dialogs::gap(6 - space());
      ImGui::Indent(12);
      widgets::section_label("Subdirectory name", fade(p.ink, 0.53), 11, p.accent, p.warn);
      widgets::text_field(p, "##wizard.subfolder", w.subdirectory_name, "",
                          ImGui::GetContentRegionAvail().x - 12);
      ImGui::Unindent(12);
    }
    dialogs::gap(8 - space());
    ImGui::PopID();
  }
}

void layout_buttons(const Parts& ui, widgets::RightToLeft& row) {
  const Palette& p = ui.p;
  const bool enabled = can_create(ui.w, ui.jobs.busy());
  row.next(widgets::button_size("Create", Icon::None).x, 35);
  ImGui::BeginDisabled(!enabled);
  if (widgets::primary_button(p, "Create").clicked) create(ui.w, ui.jobs, ui.credentials);
  ImGui::EndDisabled();
  dialogs::main_action_on_enter(enabled, [ui] { create(ui.w, ui.jobs, ui.credentials); });
  row.next(widgets::button_size("Back", Icon::None).x, 35);
  // Keeps step 1's input, whereas closing this window empties it.
  if (widgets::secondary_button(p, "Back").clicked) back(ui.w);
}

}  // namespace

void show_windows(NewSessionWizardState& w, const Palette& p, Jobs& jobs, FilePicker* picker,
                  std::shared_ptr<core::CredentialStore> credentials) {
  const Parts ui{w, p, jobs, picker, std::move(credentials)};
  if (ui.w.details_open) {
    auto spec = dialogs::dialog_spec(ui.jobs, "##wizard.details", "Step 1 / 2", p.accent,
                                     std::string(kDetailsTitle), 520, JobDialog::WizardDetails);
    spec.body = dialogs::BodyKind::ContentThenWorking;
    dialogs::dialog_window(
        p, spec, [ui] { step_details(ui); }, [ui](widgets::RightToLeft& row) { details_buttons(ui, row); },
        [ui] { cancel_details(ui.w); });
  }
  // on_files_scanned and back switch both flags together, so moving between the steps leaves one
  // window open.
  if (ui.w.layout_open) {
    auto spec =
        dialogs::dialog_spec(ui.jobs, "##wizard.layout", "Step 2 / 2", p.accent,
                             layout_title(ui.w.found_project_files.size()), 560, JobDialog::WizardLayout);
    spec.body = dialogs::BodyKind::ContentThenWorking;
    dialogs::dialog_window(
        p, spec, [ui] { step_layout(ui); }, [ui](widgets::RightToLeft& row) { layout_buttons(ui, row); },
        [ui] { close_layout(ui.w); });
  }
}

}  // namespace tamsel::gui::wizard

/*
 * Draws the evidence-pack dialog afresh in each frame with ImGui; what must last between frames
 * lives in PackBuilderState. evidence_pack_dialog first calls prepare, which yields the frame's
 * view, then lays out the take list on the left, the chosen take's contents on the right and the
 * buttons below. Clicks go back through choose, build, preview and close, while the checkboxes
 * write straight into the state's flags. A frame's view may be null or belong to an earlier choice
 * until `ready` is set, so the code that needs the chosen take's model tests `ready` first.
 */
#include "features/pack_builder/pack_builder_view.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/icons.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui {
namespace {

// The columns are 380 px high, or as high as the window leaves room for (the rest of the card takes
// about 240 px), so that the buttons stay in view.
float column_height() {
  return std::max(380.0f, ImGui::GetMainViewport()->Size.y - 240);
}

// ImGui adds this vertical spacing after an item by itself, so callers subtract it from the gap
// they want: at a spacing of 4, a gap of 10 asks for only 6 more.
float space() {
  return ImGui::GetStyle().ItemSpacing.y;
}

void rule(Color color, float width) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  // ImGui centres a line's thickness on its coordinates, so half the width is added to keep the
  // stroke below the cursor: a 2 px rule is drawn at y + 1 and covers y to y + 2.
  ImGui::GetWindowDrawList()->AddLine({pos.x, pos.y + width / 2}, {pos.x + w, pos.y + width / 2},
                                      to_u32(color), width);
  // Drawing into the draw list does not move the layout cursor; the dummy item takes the rule's
  // place in the layout.
  ImGui::Dummy({w, width - space()});
}

// Text in a font and colour on the current line, without wrapping.
void inline_text(ImFont* f, Color c, std::string_view text) {
  widgets::text(f, c, text);
}

// The statement box: accent at 0.09 behind, 3 px accent outline, 14 / 11 px inner margins.
void statement_box(const Palette& p, const std::string& statement) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // The box's height is known only once the statement has been wrapped, yet its background must
  // lie under the text. The text therefore goes into channel 1 first, the background into channel
  // 0 afterwards, and the merge puts channel 0 beneath. Split and merge must stay paired on the
  // same draw list.
  d->ChannelsSplit(2);
  d->ChannelsSetCurrent(1);
  ImGui::Dummy({0, 11 - space()});
  ImGui::Indent(14);
  // Both texts wrap 14 px inside the box's right edge (not at the column's edge, as a wrap
  // position of their own would).
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 28);
  widgets::text(assets::font(assets::Family::SemiBold, 12.5f), fade(p.ink, 0.88), "The certificate reads: ");
  widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.88), statement);
  ImGui::PopTextWrapPos();
  ImGui::Unindent(14);
  // The last text item's lower edge plus the bottom margin gives the box's end, so a longer
  // statement makes a taller box.
  const float bottom = ImGui::GetItemRectMax().y + 11;
  ImGui::SetCursorScreenPos({at.x, bottom});
  ImGui::Dummy({width, 0});
  d->ChannelsSetCurrent(0);
  d->AddRectFilled(at, {at.x + width, bottom}, to_u32(fade(p.accent, 0.09)));
  // The outline is inset by half its 3 px thickness, so that the stroke stays within the filled
  // area instead of spilling 1.5 px over each edge.
  d->AddRect({at.x + 1.5f, at.y + 1.5f}, {at.x + width - 1.5f, bottom - 1.5f}, to_u32(p.accent), 0, 0, 3);
  d->ChannelsMerge();
}

// "Loading…" where a column's content will be, as the saved-files dialog shows it.
void loading(const Palette& p) {
  widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.58), pack_builder::kLoading);
}

// One optional file of the pack: its checkbox and its block.
void optional_file_row(const char* id, const Palette& p, const evidence::CertificateFile& file, bool& option,
                       std::string_view description) {
  // Without a saved copy the box is drawn unticked from a local variable and `option` is left
  // alone. The user's tick thus survives a visit to such a take and shows again at the next take
  // whose copy is present.
  if (file.copy_available) {
    pack_builder::include_checkbox_cell(id, true, option);
  } else {
    bool off = false;
    pack_builder::include_checkbox_cell(id, false, off);
  }
  ImGui::SameLine();
  ImGui::BeginGroup();
  pack_rows::file_block(file, p, description);
  ImGui::EndGroup();
  dialogs::gap(4 - space());
}

}  // namespace

namespace pack_rows {

// Draws a row's two or three lines of text at the cursor. The list gives rows fixed heights, 46 px
// or 62 px with a note, so the subline and the note are fitted to `row_width`: a wrapped line
// would run into the row below.
void take_text(const pack_builder::PackTakeRow& row, const Palette& p, float row_width) {
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + row_width);
  ImFont* small = text_style_font(TextStyle::Small);
  // Positions count from 0 but takes are shown from 1: position 0 reads "Take 1".
  inline_text(assets::font(assets::Family::SemiBold, 13.5f), p.ink,
              "Take " + std::to_string(row.position + 1));
  inline_text(small, fade(p.ink, 0.53), widgets::fit_text(small, pack_builder::take_subline(row), row_width));
  if (row.note) {
    inline_text(small, fade(p.ink, 0.7),
                widgets::fit_text(small, pack_builder::quoted_note(*row.note), row_width));
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
}

void fact_cell(const Palette& p, std::string_view caption, std::string_view value) {
  ImGui::BeginGroup();
  // An empty item that gives the cell a minimum width; a longer value can still widen the group.
  // The share is taken of the room left on the line, so later cells get less: with 640 px free and
  // 8 px between cells, the first is at least 200 px wide and the second 432 / 3.2 = 135 px.
  ImGui::Dummy({ImGui::GetContentRegionAvail().x / 3.2f, 0});
  widgets::section_label(caption, fade(p.ink, 0.5), 11, p.accent, p.warn);
  dialogs::gap(3 - space());
  inline_text(assets::font(assets::Family::ExtraBold, 15), p.ink, value);
  ImGui::EndGroup();
}

// When the saved copy is missing, the name is dimmed and kCopyMissing takes the description's
// place. Size and fingerprint are shown either way, since they come from the certificate model and
// not from the copy.
void file_block(const evidence::CertificateFile& file, const Palette& p, std::string_view description) {
  ImFont* mono = text_style_font(TextStyle::Monospace);
  ImFont* small = text_style_font(TextStyle::Small);
  inline_text(mono, file.copy_available ? p.ink : fade(p.ink, 0.43), file.file_name);
  ImGui::SameLine();
  inline_text(small, fade(p.ink, 0.48), core::fsutil::human_size(file.byte_size));
  ImGui::PushTextWrapPos(0);
  widgets::text(small, fade(p.ink, 0.63), file.copy_available ? description : pack_builder::kCopyMissing,
                true);
  ImGui::PopTextWrapPos();
  // The small caption sits on the middle of the fingerprint's line.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (mono->FontSize - 9.5f) / 2);
  inline_text(assets::font(assets::Family::SemiBold, 9.5f), fade(p.ink, 0.48), "SHA-256");
  ImGui::SameLine();
  // SameLine returns to the caption's lowered position, so the same offset is taken off again
  // before the fingerprint is drawn. With a 13.5 px monospace font that is 2 px down for the
  // caption and 2 px back up.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - (mono->FontSize - 9.5f) / 2);
  inline_text(mono, fade(p.ink, 0.63), file.sha256_hash);
}

void included_item(std::string_view name, std::string_view subtitle, std::string_view description,
                   const Palette& p) {
  ImFont* small = text_style_font(TextStyle::Small);
  inline_text(text_style_font(TextStyle::Monospace), p.ink, name);
  ImGui::SameLine();
  inline_text(small, fade(p.ink, 0.48), subtitle);
  ImGui::SameLine();
  // The badge: 6 / 2 px inner margins on accent at 0.14.
  ImFont* tag = assets::font(assets::Family::ExtraBold, 9.5f);
  // The added 12 px are the 6 px margins on both sides. The width must be measured with the same
  // letter spacing, 0.8, that draws the text below, or the text would sit off centre in the badge.
  const float w = widgets::spaced_text_width(tag, "ALWAYS INCLUDED", 0.8f) + 12;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // On the text's line: text on a line that began beside a checkbox sits lower by the frame padding.
  const float baseline = ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset;
  // Centres the badge, which is the tag's font size plus 4 px high, on the small text. For a 12.5
  // px small font and the 9.5 px tag the badge is 13.5 px high and starts 0.5 px above the text.
  const float y = at.y + baseline + (small->FontSize - tag->FontSize - 4) / 2;
  // Reserves the badge's width but only the text's height, so that the badge, painted straight
  // into the draw list, does not make the line taller.
  ImGui::Dummy({w, small->FontSize});
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled({at.x, y}, {at.x + w, y + tag->FontSize + 4}, to_u32(fade(p.accent, 0.14)));
  widgets::spaced_text(d, tag, {at.x + 6, y + 2}, p.warn, "ALWAYS INCLUDED", 0.8f);
  ImGui::PushTextWrapPos(0);
  widgets::text(small, fade(p.ink, 0.63), description, true);
  ImGui::PopTextWrapPos();
}

}  // namespace pack_rows

namespace pack_builder {

// While disabled, the box is greyed and takes no clicks, so `flag` keeps its value; it still shows
// that value, so a caller that wants an empty box must pass false.
void include_checkbox_cell(const char* id, bool enabled, bool& flag) {
  ImGui::BeginDisabled(!enabled);
  ImGui::Checkbox(id, &flag);
  ImGui::EndDisabled();
}

// The tick comes from a local variable set anew in each frame, so no stored choice can leave these
// files out.
void fixed_checkbox_cell(const char* id) {
  bool always = true;
  ImGui::BeginDisabled(true);
  ImGui::Checkbox(id, &always);
  ImGui::EndDisabled();
}

// Draws the list inside the caller's scrolling child window, whose scroll position and height it
// reads. `list_tops` must be ascending and hold one entry per row, because it is both searched and
// indexed by row.
void pack_take_list(const Draw& dlg, const pack_builder::PackView& view, std::string_view chosen_id) {
  const Palette& p = dlg.p;
  const std::size_t n = view.rows.size();
  if (n == 0) return;
  // Only the rows in view: the first one whose bottom is below the scrolled top, then on until the
  // visible bottom. The list keeps its full height, so that it scrolls as a whole.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float scrolled = ImGui::GetScrollY();
  const float visible = ImGui::GetWindowHeight();
  // Finds the first row starting below the scrolled top; the row before it is the one that covers
  // that top. With tops 0, 46 and 108 and a scroll of 50, the search gives index 2, so drawing
  // starts at row 1, which spans 46 to 108.
  const auto first = std::upper_bound(view.list_tops.begin(), view.list_tops.end(), scrolled);
  std::size_t i =
      first == view.list_tops.begin() ? 0 : static_cast<std::size_t>(first - view.list_tops.begin()) - 1;
  for (; i < n && view.list_tops[i] < scrolled + visible; ++i) {
    // The list runs newest first while `rows` is stored oldest first, so the index is mirrored: of
    // 3 rows, list row 0 is rows[2]. The row's texts are built here, for visible rows only.
    const pack_builder::PackTakeRow row = view.rows[n - 1 - i];
    const bool chosen = row.entry_id == chosen_id;
    const ImVec2 at{origin.x, origin.y + view.list_tops[i]};
    ImGui::SetCursorScreenPos(at);
    const ImVec2 size{ImGui::GetContentRegionAvail().x, pack_builder::take_row_height(row)};
    // The buttons all share the label "take", so the row's index is what keeps their ImGui ids
    // apart.
    ImGui::PushID(static_cast<int>(i));
    // The invisible button covers the whole row and is placed before the painting. A click changes
    // the choice in the state, but this frame still highlights the take passed in as `chosen_id`.
    if (ImGui::InvisibleButton("take", size))
      pack_builder::choose(dlg.state, dlg.parts.shown.project, row.entry_id);
    ImGui::PopID();
    // Asks about the last item, so it must come before the row's text adds items of its own.
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* d = ImGui::GetWindowDrawList();
    const ImVec2 end{at.x + size.x, at.y + size.y};
    if (chosen) {
      d->AddRectFilled(at, end, to_u32(fade(p.accent, 0.09)));
      d->AddRectFilled(at, {at.x + 3, end.y}, to_u32(p.accent));
    } else if (hovered) {
      d->AddRectFilled(at, end, to_u32(fade(p.ink, 0.05)));
    }
    d->AddLine({at.x, end.y - 0.5f}, {end.x, end.y - 0.5f}, to_u32(fade(p.ink, p.hairline)), 1);
    const ImVec2 centre{at.x + 18, at.y + 16};
    if (chosen) {
      d->AddCircleFilled(centre, 6, to_u32(p.accent), 24);
      d->AddCircle(centre, 6, to_u32(p.accent), 24, 1.5f);
      d->AddCircleFilled(centre, 3, to_u32(p.surface), 16);
    } else {
      d->AddCircle(centre, 6, to_u32(fade(p.ink, 0.35)), 24, 1.5f);
    }
    ImGui::SetCursorScreenPos({at.x + 30, at.y + 6});
    // The text starts 30 px in, clear of the radio circle, and ends 10 px before the right edge: a
    // 300 px row leaves it 260 px.
    pack_rows::take_text(row, p, size.x - 40);
  }
  // Going back to the origin makes the full height count from the list's top and not from the last
  // row drawn, which keeps the scroll range the same wherever the list is scrolled to.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy({1, view.list_height});
}

// Draws whatever view there is without testing `ready`: after a new choice the earlier rows stay
// visible and clickable while the right column shows that it is loading.
void take_column(const Draw& dlg, const pack_builder::PackFrame& frame) {
  const Palette& p = dlg.p;
  ImGui::BeginGroup();
  ImGui::Dummy({300, 0});
  widgets::section_label("Choose a take", fade(p.ink, 0.53), 11, p.accent, p.warn);
  dialogs::gap(6 - space());
  ImGui::BeginChild("pack.takes", {300, column_height() - 30}, false);
  if (frame.view != nullptr) {
    pack_take_list(dlg, *frame.view, frame.chosen);
  } else {
    loading(p);
  }
  ImGui::EndChild();
  ImGui::EndGroup();
}

// Needs the chosen take's own model, so the caller must have checked that the frame is ready.
// Ticks made here go directly into `dlg.state`, where pack_action_row reads them later in the same
// frame for its file count.
void pack_contents_panel(const Draw& dlg, const evidence::CertificateModel& model) {
  const Palette& p = dlg.p;
  PackBuilderState& choices = dlg.state;
  inline_text(assets::font(assets::Family::ExtraBold, 17), p.ink,
              pack_builder::take_line(model.causal_position, model.timestamp_local));
  ImGui::SameLine(0, 8);
  inline_text(text_style_font(TextStyle::Monospace), fade(p.ink, 0.5), model.timestamp_local);
  dialogs::gap(10 - space());
  rule(fade(p.ink, p.divider), 2);
  dialogs::gap(10 - space());
  pack_rows::fact_cell(p, "Files at that moment", model.files_summary);
  ImGui::SameLine();
  pack_rows::fact_cell(p, "Chain up to here", model.verification_summary);
  ImGui::SameLine();
  pack_rows::fact_cell(p, "Credited to", model.signers_summary);
  dialogs::gap(4 - space());
  rule(fade(p.ink, p.hairline), 1);
  dialogs::gap(16 - space());
  widgets::section_label("What goes in the folder", fade(p.ink, 0.53), 11, p.accent, p.warn);
  dialogs::gap(4 - space());

  struct Fixed {
    const char* id;
    const char* name;
    std::string_view tag;
    const char* description;
  };
  constexpr Fixed kFixed[] = {
      {"##pack.certificate", "certificate.pdf", pack_builder::kCertificateTag,
       "Plain-English statement of what was signed, by whom, and when."},
      {"##pack.ledger", "ledger.json", "signed history",
       "Every signed entry from the first take up to this one."},
  };
  for (const auto& f : kFixed) {
    fixed_checkbox_cell(f.id);
    ImGui::SameLine();
    ImGui::BeginGroup();
    pack_rows::included_item(f.name, f.tag, f.description, p);
    ImGui::EndGroup();
    dialogs::gap(4 - space());
  }
  // A take without a project file gets no row at all, whereas one whose saved copy is missing
  // keeps its row with a disabled box. The audio below follows the same rule.
  if (model.project_file) {
    optional_file_row("##pack.project", p, *model.project_file, choices.pack_include_project_file,
                      "The project file exactly as it stood at this take.");
  }
  if (model.audio_file) {
    optional_file_row(
        "##pack.audio", p, *model.audio_file, choices.pack_include_audio,
        "The audio that was signed alongside it. Leave it out if you only want to share the proof, "
        "not the music.");
  }
  // This box is always enabled, because verify.txt does not depend on a saved copy of the take's
  // files.
  include_checkbox_cell("##pack.verify", true, choices.pack_include_verify_txt);
  ImGui::SameLine();
  ImGui::BeginGroup();
  inline_text(text_style_font(TextStyle::Monospace), p.ink, "verify.txt");
  inline_text(text_style_font(TextStyle::Small), fade(p.ink, 0.63),
              "How to check all of the above without installing Quaverlyn.");
  ImGui::EndGroup();
  dialogs::gap(4 - space());
  rule(fade(p.ink, p.hairline), 1);
  dialogs::gap(16 - space());
  statement_box(p, model.statement);
}

void pack_builder_column(const Draw& dlg, const pack_builder::PackFrame& frame) {
  // The padding is read when the child window begins, so it must be pushed before BeginChild. A
  // child without a border ignores it unless the AlwaysUseWindowPadding flag is given.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {18, 6});
  ImGui::BeginChild("pack.contents", {ImGui::GetContentRegionAvail().x, column_height()}, false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding);
  // The order of the tests matters: `view` may be null while the frame is not ready. A ready view
  // without a model leaves the column empty.
  if (!frame.ready) {
    loading(dlg.p);
  } else if (frame.view->model) {
    pack_contents_panel(dlg, *frame.view->model);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

// Column, divider and column share one line with no spacing between them. The dummy item holds 2
// px for the divider, and the line drawn through its middle, at x + 1, fills exactly that width.
void evidence_pack_body(const Draw& dlg, const pack_builder::PackFrame& frame) {
  take_column(dlg, frame);
  ImGui::SameLine(0, 0);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = column_height();
  ImGui::Dummy({2, height});
  const Palette& p = dlg.p;
  ImGui::GetWindowDrawList()->AddLine({at.x + 1, at.y}, {at.x + 1, at.y + height},
                                      to_u32(fade(p.ink, p.divider)), 2);
  ImGui::SameLine(0, 0);
  pack_builder_column(dlg, frame);
}

// Each item's size is handed to `row` before the item is drawn, so the two must stay in step. A
// ready view with a chosen take gives both action buttons and the file count, a view in the making
// gives the buttons disabled and no count, and a ready view without any take leaves only Cancel.
void pack_action_row(const Draw& dlg, widgets::RightToLeft& row, const pack_builder::PackFrame& frame,
                     const std::string& folder) {
  const Palette& p = dlg.p;
  const bool chosen = frame.ready && !frame.view->chosen_id.empty();
  // While the view is being made the buttons stay in their places, disabled.
  if (chosen || !frame.ready) {
    // Both buttons wait for the running job and for the view of the current choice, so neither can
    // start from an earlier take's view. Their hover texts appear only when they can be clicked.
    const bool idle = !dlg.parts.jobs.busy() && frame.ready;
    row.next(widgets::button_size("Build pack", Icon::Package).x, 35);
    ImGui::BeginDisabled(!idle);
    if (widgets::primary_button(p, "Build pack", Icon::Package).clicked)
      pack_builder::build(dlg.state, dlg.parts, folder);
    ImGui::EndDisabled();
    if (idle) widgets::hover_text(pack_builder::kBuildHover);
    row.next(widgets::button_size("Preview certificate", Icon::None).x, 35);
    ImGui::BeginDisabled(!idle);
    if (widgets::secondary_button(p, "Preview certificate").clicked)
      pack_builder::preview(dlg.state, dlg.parts, folder);
    ImGui::EndDisabled();
    if (idle) widgets::hover_text(pack_builder::kPreviewHover);
  }
  row.next(widgets::button_size("Cancel", Icon::None).x, 35);
  // Cancel lies outside the disabled blocks, so the dialog can be closed while a view is loading
  // or a job is running.
  if (widgets::secondary_button(p, "Cancel").clicked) pack_builder::close(dlg.state);
  if (chosen) {
    const auto& model = frame.view->model;
    // The count uses the options in force, not the raw ticks: with everything ticked but the
    // audio's saved copy missing, it is 2 fixed files plus the project file and verify.txt, "4 of
    // 5 files".
    const auto options = pack_builder::in_force(dlg.state, model ? &*model : nullptr);
    const std::string label = pack_builder::files_label(options);
    ImFont* small = text_style_font(TextStyle::Small);
    // The huge maximum width and the wrap width of 0 measure the label as a single line, as it is
    // drawn.
    const ImVec2 size = small->CalcTextSizeA(small->FontSize, 1e9f, 0, label.c_str());
    row.next(size.x, size.y);
    inline_text(small, fade(p.ink, 0.48), label);
  }
}

void evidence_pack_dialog(PackBuilderState& state, const Palette& p, const PackParts& parts,
                          const std::string& folder) {
  if (!state.pack_open) return;
  // Must run before anything reads the view, as it takes in a finished one and may ask for the
  // next. It can also close the dialog and return nothing, in which case this frame draws nothing.
  const auto frame = pack_builder::prepare(state, parts);
  if (!frame) return;
  const Draw dlg{state, p, parts};
  auto spec = dialogs::dialog_spec(parts.jobs, "##evidence_pack", "Evidence pack", p.accent,
                                   "Prove what existed, and when", 880, JobDialog::EvidencePack);
  spec.body_margin_y = 14;
  // The history that could not be read, when no operation of the dialog has failed since.
  if (!spec.error && frame->ready) spec.error = frame->view->error;
  // The callbacks hold references to `dlg` and `frame`, which are locals here, so they must run
  // before this function returns and must not be stored.
  dialogs::dialog_window(
      p, spec,
      [&dlg, &frame] {
        const Palette& pal = dlg.p;
        ImGui::PushTextWrapPos(0);
        widgets::text(text_style_font(TextStyle::Body), fade(pal.ink, 0.68), pack_builder::kIntro, true);
        ImGui::PopTextWrapPos();
        dialogs::gap(14 - space());
        evidence_pack_body(dlg, *frame);
      },
      [&dlg, &frame, folder](widgets::RightToLeft& row) { pack_action_row(dlg, row, *frame, folder); },
      [&state] { pack_builder::close(state); });
}

}  // namespace pack_builder
}  // namespace tamsel::gui

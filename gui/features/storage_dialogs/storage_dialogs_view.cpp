/*
 * Draws the two storage dialogs each frame from one shared StorageDialogsState. The storage check
 * is started first if an opening needs it, then the settings dialog is drawn, then the removal
 * dialog. Until the check's scan arrives the settings show a loading line; afterwards the fields
 * edit the state's text in place, and the scan feeds the stored size, the review button and the
 * removal list. What the buttons do, and whether they are enabled, comes from the functions of
 * storage_dialogs.hpp.
 */
#include "features/storage_dialogs/storage_dialogs_view.hpp"

#include <imgui.h>

#include <algorithm>

#include "features/storage_dialogs/storage_dialogs.hpp"
#include "tamsel/gui/views/dialog_parts.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::storage_dialogs {
namespace {

namespace sd = storage_dialogs;

// A 120 px number field and, when its text does not read, what is wrong, in warn.
void number_field(const Palette& p, const char* id, std::string& text, const char* hint,
                  const std::optional<std::string>& error) {
  widgets::text_field(p, id, text, hint, 120.0f);
  if (error) widgets::text(text_style_font(TextStyle::Small), p.warn, *error, true);
}

void storage_settings_body(StorageDialogsState& state, const Palette& p) {
  dialogs::intro_text(p, sd::kStorageIntro);
  dialogs::gap(16);
  dialogs::checkbox("Save full file copies with each take", state.storage_keep_copies);
  dialogs::gap(16);
  dialogs::field_label(p, "Remove copies older than this many days (optional)");
  dialogs::gap(4);
  // The error argument is worked out before the field is drawn, so the message describes the text
  // as it was before this frame's typing and catches up on the next frame.
  number_field(p, "##storage.days", state.retention_days_text, "never",
               sd::days_error(state.retention_days_text));
  dialogs::gap(12);
  dialogs::field_label(p, "Always keep this many recent versions of each file (optional)");
  dialogs::gap(4);
  number_field(p, "##storage.versions", state.retention_versions_text, "0",
               sd::versions_error(state.retention_versions_text));
  if (state.storage_scan) {
    dialogs::gap(16);
    widgets::text(text_style_font(TextStyle::Small), fade(p.ink, 0.63), sd::stored_line(*state.storage_scan));
    if (auto review = sd::review_label(*state.storage_scan)) {
      dialogs::gap(6);
      if (widgets::secondary_button(p, *review).clicked) sd::open_remove_copies(state);
    }
  }
  dialogs::gap(16);
  widgets::side_note(p, sd::kStorageSideNote);
}

void remove_copies_body(const Palette& p, const ops::StorageScan& scan) {
  dialogs::intro_text(p, sd::remove_copies_warning(scan.eligible_bytes), 0.83);
  dialogs::gap(12);
  // Up to 180 px of rows; shorter lists take only their own height.
  ImFont* small = text_style_font(TextStyle::Small);
  // A row is one line of text plus the spacing ImGui puts below it; the last row's spacing is
  // taken off. With a font of 12 and a spacing of 8, three rows need 3 * 20 - 8 = 52 px, while
  // twenty would need 392 and are cut to 180.
  const float line = small->FontSize + ImGui::GetStyle().ItemSpacing.y;
  const float rows = line * static_cast<float>(scan.candidates.size()) - ImGui::GetStyle().ItemSpacing.y;
  const float height = std::clamp(rows, 1.0f, 180.0f);  // the toolkit reads 0 or less as "fill"
  ImGui::BeginChild("remove_copies.rows", {0, height}, false);
  // Only the rows in view are written out.
  ImGuiListClipper clipper;
  // Given the row height, the clipper places rows without measuring one, so the value must equal
  // what a row really takes up or the rows and the scroll range would shift.
  clipper.Begin(static_cast<int>(scan.candidates.size()), line);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      widgets::text(small, fade(p.ink, 0.68),
                    sd::eligible_copy_row(scan.candidates[static_cast<std::size_t>(i)]));
    }
  }
  clipper.End();
  ImGui::EndChild();
}

}  // namespace

void show_storage_dialogs(StorageDialogsState& state, const Palette& p, Jobs& jobs, RegistryCache& registry,
                          const std::string& folder) {
  // Runs before the flags are tested, so a dialog opened by its flag alone still gets its check,
  // and an old scan is dropped before anything is drawn from it.
  sd::ensure_storage_check(state, jobs, registry, folder);
  if (state.storage_open) {
    auto spec = dialogs::dialog_spec(jobs, "dialog.storage", "Storage", fade(p.ink, 0.53),
                                     "Manage saved files", 520, JobDialog::SavedFiles);
    // Until the check answers only "Loading…" shows, never dimmed.
    spec.body = state.storage_scan ? dialogs::BodyKind::ContentThenWorking : dialogs::BodyKind::Plain;
    dialogs::dialog_window(
        p, spec,
        [&] {
          // The form stays hidden until the scan is held, because the check's answer fills it with
          // the session's policy and would overwrite earlier typing.
          if (!state.storage_scan) {
            widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.58), "Loading\u2026");
            return;
          }
          storage_settings_body(state, p);
        },
        [&](widgets::RightToLeft& row) {
          // The save action takes its own copy of the folder, while state, jobs and registry are
          // references that must still exist when it runs.
          dialogs::action_row(
              p, row, sd::storage_settings_actions(state, jobs.busy()),
              [&state, &jobs, &registry, folder] {
                sd::save_storage_settings(state, jobs, registry, folder);
              },
              [&state] { sd::close_storage_settings(state); });
        },
        [&state] { sd::close_storage_settings(state); });
  }
  // Closing the settings above can drop the scan, which the removal title and list read without
  // testing it. Clearing the flag here keeps that dialog from being drawn without one.
  if (state.remove_copies_open && !state.storage_scan) state.remove_copies_open = false;
  if (state.remove_copies_open) {
    auto spec = dialogs::dialog_spec(jobs, "dialog.remove_copies", "Frees up space", p.warn,
                                     sd::remove_copies_title(state.storage_scan->candidates.size()), 520,
                                     JobDialog::RemoveCopies);
    spec.rule = Stroke{1, fade(p.warn, 0.4)};
    spec.body = dialogs::BodyKind::ContentThenWorking;
    dialogs::dialog_window(
        p, spec, [&] { remove_copies_body(p, *state.storage_scan); },
        [&](widgets::RightToLeft& row) {
          dialogs::action_row(
              p, row, sd::remove_copies_actions(jobs.busy()),
              [&state, &jobs, &registry, folder] { sd::start_remove_copies(state, jobs, registry, folder); },
              [&state] { sd::close_remove_copies(state); });
        },
        [&state] { sd::close_remove_copies(state); });
  }
}

}  // namespace tamsel::gui::storage_dialogs

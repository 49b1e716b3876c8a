#include "features/storage_dialogs/storage_dialogs_view.hpp"

#include <imgui.h>

#include <algorithm>

#include "features/storage_dialogs/storage_dialogs.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/views/dialog_parts.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::project_detail {
namespace {

namespace sd = storage_dialogs;

// A 120 px number field and, when its text does not read, what is wrong, in warn.
void number_field(const Palette& p, const char* id, std::string& text, const char* hint,
                  const std::optional<std::string>& error) {
  widgets::text_field(id, text, hint, 120.0f);
  if (error) widgets::text(text_style_font(TextStyle::Small), p.warn, *error, true);
}

void storage_settings_body(GuiApp& app) {
  const Palette& p = app.palette;
  SessionPageState& page = app.page;
  dialogs::intro_text(p, sd::kStorageIntro);
  dialogs::gap(16);
  dialogs::checkbox("Save full file copies with each take", page.storage_keep_copies);
  dialogs::gap(16);
  dialogs::field_label(p, "Remove copies older than this many days (optional)");
  dialogs::gap(4);
  number_field(p, "##storage.days", page.retention_days_text, "never",
               sd::days_error(page.retention_days_text));
  dialogs::gap(12);
  dialogs::field_label(p, "Always keep this many recent versions of each file (optional)");
  dialogs::gap(4);
  number_field(p, "##storage.versions", page.retention_versions_text, "0",
               sd::versions_error(page.retention_versions_text));
  if (app.storage_scan) {
    dialogs::gap(16);
    widgets::text(text_style_font(TextStyle::Small), fade(p.ink, 0.63), sd::stored_line(*app.storage_scan));
    if (auto review = sd::review_label(*app.storage_scan)) {
      dialogs::gap(6);
      if (widgets::secondary_button(p, *review).clicked) sd::open_remove_copies(page);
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
  const float line = small->FontSize + ImGui::GetStyle().ItemSpacing.y;
  const float rows = line * static_cast<float>(scan.candidates.size()) - ImGui::GetStyle().ItemSpacing.y;
  const float height = std::clamp(rows, 1.0f, 180.0f);  // the toolkit reads 0 or less as "fill"
  ImGui::BeginChild("remove_copies.rows", {0, height}, false);
  // Only the rows in view are written out.
  ImGuiListClipper clipper;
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

void show_storage_dialogs(GuiApp& app, const std::string& folder) {
  const Palette& p = app.palette;
  sd::ensure_storage_check(app, folder);
  if (app.page.storage_open) {
    dialogs::DialogSpec spec;
    spec.id = "dialog.storage";
    spec.kicker = "Storage";
    spec.kicker_color = fade(p.ink, 0.53);
    spec.title = "Manage saved files";
    spec.width = 520;
    spec.busy = app.busy();
    spec.error = dialog_error(app, JobDialog::SavedFiles);
    // Until the check answers only "Loading…" shows, never dimmed.
    spec.body = app.storage_scan ? dialogs::BodyKind::ContentThenWorking : dialogs::BodyKind::Plain;
    dialogs::dialog_window(
        p, spec,
        [&] {
          if (!app.storage_scan) {
            widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.58), "Loading\u2026");
            return;
          }
          storage_settings_body(app);
        },
        [&](widgets::RightToLeft& row) {
          dialogs::action_row(
              p, row, sd::storage_settings_actions(app),
              [&app, folder] { sd::save_storage_settings(app, folder); },
              [&app] { sd::close_storage_settings(app); });
        },
        [&app] { sd::close_storage_settings(app); });
  }
  if (app.page.remove_copies_open && !app.storage_scan) app.page.remove_copies_open = false;
  if (app.page.remove_copies_open) {
    dialogs::DialogSpec spec;
    spec.id = "dialog.remove_copies";
    spec.kicker = "Frees up space";
    spec.kicker_color = p.warn;
    spec.title = sd::remove_copies_title(app.storage_scan->candidates.size());
    spec.width = 520;
    spec.rule = Stroke{1, fade(p.warn, 0.4)};
    spec.body = dialogs::BodyKind::ContentThenWorking;
    spec.busy = app.busy();
    spec.error = dialog_error(app, JobDialog::RemoveCopies);
    dialogs::dialog_window(
        p, spec, [&] { remove_copies_body(p, *app.storage_scan); },
        [&](widgets::RightToLeft& row) {
          dialogs::action_row(
              p, row, sd::remove_copies_actions(app.busy()),
              [&app, folder] { sd::start_remove_copies(app, folder); },
              [&app] { sd::close_remove_copies(app.page); });
        },
        [&app] { sd::close_remove_copies(app.page); });
  }
}

}  // namespace tamsel::gui::project_detail

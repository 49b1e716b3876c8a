/*
 * Draws the four signing key dialogs and ties their buttons to the functions in key_dialogs.
 * show_key_dialogs tests one open flag per dialog and, for a set flag, passes a body, an action
 * row and a way out to the dialog window. The bodies edit KeyDialogsState directly, and the action
 * rows are worked out from it anew on each draw, so typing enables or disables the main button.
 * Closing and starting both go through key_dialogs, which clears the flag and the fields; the two
 * passphrase dialogs also wipe the secret fields' own state.
 */
#include "features/key_dialogs/key_dialogs_view.hpp"

#include <imgui.h>

#include "features/key_dialogs/key_dialogs.hpp"
#include "tamsel/gui/views/dialog_parts.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::key_dialogs {
namespace {

namespace kd = key_dialogs;

// Shared by the three dialogs headed "Identity". The new key dialog builds its own spec, with the
// accent colour and a greater width.
dialogs::DialogSpec identity_spec(const Palette& p, const Jobs& jobs, const char* id, const char* title,
                                  JobDialog from) {
  return dialogs::dialog_spec(jobs, id, "Identity", fade(p.ink, 0.53), title, 520, from);
}

void backup_key_body(const Palette& p, KeyDialogsState& state) {
  dialogs::intro_text(p, kd::kBackupIntro);
  dialogs::gap(16);
  dialogs::field_label(p, "Passphrase");
  dialogs::gap(4);
  dialogs::secret_field(p, "##backup.passphrase", state.backup_passphrase, "At least 12 characters");
  dialogs::gap(10);
  dialogs::field_label(p, "Confirm passphrase");
  dialogs::gap(4);
  dialogs::secret_field(p, "##backup.confirm", state.backup_passphrase_confirm, "Type it again");
  dialogs::gap(12);
  dialogs::quiet_note(p, kd::kBackupNote);
}

void new_machine_body(const Palette& p, KeyDialogsState& state) {
  dialogs::intro_text(p, kd::kNewMachineIntro);
  dialogs::gap(16);
  dialogs::field_label(p, "Name this machine (optional)");
  dialogs::gap(4);
  widgets::text_field(p, "##machine.name", state.machine_name, "Studio B iMac");
  dialogs::gap(12);
  // The checkbox writes to the state only; the old key is dealt with by the move operation, which
  // receives the tick when it starts.
  dialogs::checkbox(kd::kWipeOldKey, state.wipe_old_key);
}

void backup_file_row(const Palette& p, KeyDialogsState& state, FilePicker* picker) {
  const float height = ImGui::GetFrameHeight();
  const ImVec2 size = widgets::button_size("Choose file\u2026", Icon::None);
  const float top = ImGui::GetCursorPosY();
  // The row is as tall as the taller of a frame and the button, and each part is centred in it.
  // With a frame of 24, a button of 20 and a font size of 16, the button starts 2 below the top
  // and the text 4.
  const float row_height = std::max(height, size.y);
  ImGui::SetCursorPosY(top + (row_height - size.y) / 2);
  if (widgets::secondary_button(p, "Choose file\u2026").clicked) kd::choose_backup_file(state, picker);
  ImGui::SameLine();
  ImFont* font = text_style_font(TextStyle::Body);
  ImGui::SetCursorPosY(top + (row_height - font->FontSize) / 2);
  widgets::text(font, dialogs::quiet_color(p), kd::chosen_file_label(state.restore_file));
  // The vertical cursor was moved by hand for each part, so it is set below the whole row here;
  // otherwise the next item's place would depend on where the text ended.
  ImGui::SetCursorPosY(top + row_height + ImGui::GetStyle().ItemSpacing.y);
}

void restore_key_body(const Palette& p, KeyDialogsState& state, FilePicker* picker) {
  dialogs::intro_text(p, kd::kRestoreIntro);
  dialogs::gap(16);
  dialogs::field_label(p, "Backup file");
  dialogs::gap(4);
  // The picker opens from inside this row, and the chosen file shows up through
  // state.restore_file, which the restore action also reads.
  backup_file_row(p, state, picker);
  dialogs::gap(10);
  dialogs::field_label(p, "Passphrase");
  dialogs::gap(4);
  dialogs::secret_field(p, "##restore.passphrase", state.restore_passphrase, "");
}

void new_key_body(const Palette& p, KeyDialogsState& state) {
  ImFont* mono = text_style_font(TextStyle::Monospace);
  ImFont* body = text_style_font(TextStyle::Body);
  // Applies to the table's cells and must be popped on each path, so the pop stands outside the
  // BeginTable test.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {6, 4.5f});
  // ImGui wants EndTable only when BeginTable returned true. The number column is as wide as its
  // content, and the statement takes the rest and wraps.
  if (ImGui::BeginTable("new_key.points", 2, ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn("number", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("point", ImGuiTableColumnFlags_WidthStretch);
    for (std::size_t i = 0; i < std::size(kd::kNewKeyPoints); ++i) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      // On the statement's baseline.
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + body->Ascent - mono->Ascent);
      widgets::text(mono, p.accent, kd::point_number(i));
      ImGui::TableNextColumn();
      widgets::text(body, fade(p.ink, 0.86), kd::kNewKeyPoints[i], true);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  dialogs::gap(16);
  dialogs::field_label(p, "Credit new work to");
  dialogs::gap(4);
  widgets::text_field(p, "##new_key.credit", state.credit_name, "Artist or engineer name");
}

}  // namespace

void show_key_dialogs(KeyDialogsState& state, const Palette& p, Jobs& jobs, RegistryCache& registry,
                      const SigningParts& signing, FilePicker* picker, const std::string& folder,
                      const std::string& display_name) {
  if (state.move_machine_open) {
    dialogs::dialog_window(
        p, identity_spec(p, jobs, "dialog.new_machine", "Move to a new machine", JobDialog::NewMachine),
        [&] { new_machine_body(p, state); },
        [&](widgets::RightToLeft& row) {
          // The action captures state, jobs and registry by reference and the signing parts and
          // folder by value. The three referenced objects must therefore outlive the handler,
          // while the folder string passed in need not.
          dialogs::action_row(
              p, row, kd::new_machine_actions(jobs.busy()),
              [&state, &jobs, &registry, signing, folder] {
                kd::start_move_to_new_machine(state, jobs, registry, signing, folder);
              },
              [&state] { kd::close_new_machine(state); });
        },
        [&state] { kd::close_new_machine(state); });
  }
  if (state.new_key_open) {
    auto spec = dialogs::dialog_spec(jobs, "dialog.new_key", "Last resort", p.accent,
                                     "Your signing key is gone", 540, JobDialog::NewKey);
    dialogs::dialog_window(
        p, spec, [&] { new_key_body(p, state); },
        [&](widgets::RightToLeft& row) {
          // The row is computed from the credit name as it stands in this frame, so the main
          // button comes alive with the first character that isn't white space.
          dialogs::action_row(
              p, row, kd::new_key_actions(state, jobs.busy()),
              [&state, &jobs, &registry, signing, folder] {
                kd::start_new_key(state, jobs, registry, signing, folder);
              },
              [&state] { kd::close_new_key(state); });
        },
        [&state] { kd::close_new_key(state); });
  }
  if (state.backup_open) {
    // One closure serves both the second button and the other ways out, so no exit skips the wipe.
    // close_backup clears the buffers in the state; the second call deals with what the secret
    // fields hold outside it.
    auto close = [&state] {
      kd::close_backup(state);
      dialogs::wipe_secret_field_state();
    };
    dialogs::dialog_window(
        p, identity_spec(p, jobs, "dialog.backup", "Back up your signing key", JobDialog::Backup),
        [&] { backup_key_body(p, state); },
        [&](widgets::RightToLeft& row) {
          dialogs::action_row(
              p, row, kd::backup_actions(state, jobs.busy()),
              [&state, &jobs, &registry, signing, picker, folder, display_name] {
                // Cancelling the save dialog returns false and leaves this dialog open with its
                // passphrases, so the fields' state is kept in that case and wiped once the backup
                // has started.
                if (kd::start_backup(state, jobs, registry, signing, picker, folder, display_name))
                  dialogs::wipe_secret_field_state();
              },
              close);
        },
        close);
  }
  if (state.restore_open) {
    // Same pairing as for the backup: the passphrase and chosen file go from the state, then the
    // secret field's own state is wiped.
    auto close = [&state] {
      kd::close_restore(state);
      dialogs::wipe_secret_field_state();
    };
    dialogs::dialog_window(
        p, identity_spec(p, jobs, "dialog.restore", "Restore from backup", JobDialog::Restore),
        [&] { restore_key_body(p, state, picker); },
        [&](widgets::RightToLeft& row) {
          dialogs::action_row(
              p, row, kd::restore_actions(state, jobs.busy()),
              [&state, &jobs, &registry, signing, folder] {
                if (kd::start_restore(state, jobs, registry, signing, folder))
                  dialogs::wipe_secret_field_state();
              },
              close);
        },
        close);
  }
}

}  // namespace tamsel::gui::key_dialogs

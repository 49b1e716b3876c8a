// Test host: the desktop application in its real window, put into one state before the first frame,
// so that the window tests can look at a screen or dialog that needs a session or an open dialog.
//
//   gui_screen_host SCENE [FOLDER [FILE...]]
//
// sessions                 the full session list
// wizard-details FOLDER    step 1 of the new-session wizard, filled in for FOLDER
// wizard-layout FOLDER     step 2 of the new-session wizard with FOLDER's project files
// pack FOLDER              the evidence-pack dialog of the session in FOLDER
// pack-failed FOLDER DEST  the same after its newest take was built into DEST, which already held
//                          that pack: the build's error as it came back
// audio FOLDER FILE...     the audio choice of the session in FOLDER, offering FILEs (the first
//                          unticked, the others ticked)
// moved FOLDER             the page of a session whose folder cannot be found
// session FOLDER           the page of the session in FOLDER
// backup FOLDER            the key backup dialog, a passphrase and a confirmation that differs typed in
// new-machine FOLDER       the new-machine dialog, the wipe option ticked
// restore FOLDER FILE      the restore dialog with FILE chosen and a passphrase typed in
// new-key FOLDER           the new-key dialog, empty
// rename FOLDER            the rename dialog with the session's name in its field
// stop-tracking FOLDER     the stop-tracking dialog with DELETE typed in
// remove-session FOLDER    the dialog that takes the session off the list
// storage FOLDER           "Manage saved files" with the session's storage checked, 30 days and a
//                          number of versions that does not read typed in
// remove-copies FOLDER     the removal of the copies the session's policy lets go, over "Manage saved
//                          files"
// overview, settings       the studio overview, the settings screen
// about, help, help-service, help-evidence
//                          the About window, the Help window on each of its tabs
//
//   gui_screen_host fixture FOLDER
//
// makes the sessions gui/tests/compare_screens.sh draws every scene over, under FOLDER, dated at
// fixed times; the keys go to the credential store. With TAMSEL_SCREEN_HOST_NOW (seconds since
// 1970) the application's clock stands still at that time.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "features/session_dialogs/session_dialogs.hpp"
#include "tamsel/core/clock.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/model/operations.hpp"
#include "tamsel/gui/runner/runner.hpp"
#include "tamsel/ops/session/evidence_operations.hpp"
#include "tamsel/ops/session/session_list.hpp"
#include "tamsel/ops/session/storage.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/platform/secret_service.hpp"

namespace {

namespace fs = std::filesystem;
using tamsel::gui::GuiApp;
using tamsel::gui::Route;

// "Manage saved files" open on a check made before the first frame.
void open_checked_storage(GuiApp& app, const std::string& folder) {
  auto scan = tamsel::ops::scan_storage(folder);
  if (!scan.ok()) return;
  const auto& policy = scan->retention_policy;
  app.storage_dialogs.storage_keep_copies = policy.store_blobs;
  app.storage_dialogs.retention_days_text =
      policy.purge_blobs_older_than_days ? std::to_string(*policy.purge_blobs_older_than_days) : "";
  app.storage_dialogs.storage_scan = std::move(*scan);
  app.storage_dialogs.storage_open = true;
  app.storage_dialogs.storage_check_asked = true;
}

// The newest take of the session in `folder` built into `destination` twice: the second build's
// failure, applied as the pack builder's.
void fail_a_second_build(GuiApp& app, const std::string& folder, const fs::path& destination) {
  auto project = tamsel::core::store::open_project(folder);
  if (!project.ok() || project->entries.empty()) return;
  const std::string take = project->entries.back().entry_id;
  const auto credentials = app.credentials();
  (void)tamsel::ops::build_evidence_pack_now(*credentials, folder, take, true, true, true, destination);
  auto again =
      tamsel::ops::build_evidence_pack_now(*credentials, folder, take, true, true, true, destination);
  if (again.ok()) return;
  tamsel::gui::apply_job_result(
      app, tamsel::gui::finished(tamsel::gui::operation::build_evidence_pack, std::move(again).error()),
      tamsel::gui::JobDialog::EvidencePack);
  app.jobs.outcome_on_page = true;
  app.reopen_keeps_outcome_for = folder;
  app.pack.pack_take_id = take;
  app.pack.pack_take_work_id = project->manifest.work_id;
}

// The fixed times of the screenshot fixture: its sessions are made from 09:00 on, its files dated
// 08:00, and the application looks at them at noon.
constexpr std::int64_t kFixtureMorning = 1773478800;  // 2026-03-14T09:00:00Z

void write_dated(const fs::path& file, const std::string& content, std::int64_t seconds) {
  fs::create_directories(file.parent_path());
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
  }
  const auto since_epoch = std::chrono::seconds(seconds);
  const auto system = std::chrono::system_clock::time_point(since_epoch);
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(system));
}

// Signs one take through `signing`, dated by `clock`; false when it did not sign.
bool sign(tamsel::ops::Signing signing, const fs::path& folder, std::vector<fs::path> audio,
          std::optional<std::string> note, const tamsel::core::Clock& clock) {
  return tamsel::ops::sign_take(signing, folder, {std::move(audio), std::move(note)}, clock).ok();
}

// Three sessions under FOLDER/sessions (one with three takes, one without, one whose folder moved
// away) and a folder beside them that is not tracked yet.
int make_fixture(const fs::path& root) {
  namespace core = tamsel::core;
  core::ManualClock clock(core::timestamp::Instant{kFixtureMorning, 0, 0});
  const auto credentials = tamsel::platform::make_secret_service_store();
  core::KnownLedgers ledgers;
  const tamsel::ops::Signing signing{*credentials, ledgers};
  const auto before = kFixtureMorning - 3600;
  const auto sessions = root / "sessions";
  const auto night = sessions / "Night Drive";
  write_dated(night / "Night Drive.rpp", "<REAPER_PROJECT 1", before);
  write_dated(night / "bounce.wav", "RIFF1", before);
  if (!core::store::init_project(*credentials, night, "Ada Lovelace", std::string("Night Drive"), true, clock)
           .ok())
    return 1;
  clock.advance(std::chrono::minutes(10));
  if (!sign(signing, night, {night / "bounce.wav"}, std::string("first rough mix"), clock)) return 1;
  write_dated(night / "Night Drive.rpp", "<REAPER_PROJECT 2", before + 1800);
  clock.advance(std::chrono::minutes(10));
  if (!sign(signing, night, {}, std::nullopt, clock)) return 1;
  write_dated(night / "bounce.wav", std::string(3000, 'w'), before + 2400);
  clock.advance(std::chrono::minutes(10));
  if (!sign(signing, night, {night / "bounce.wav"}, std::string("vocals comped"), clock)) return 1;
  write_dated(night / "second bounce.wav", "RIFF2", before + 3000);
  const auto empty = sessions / "Empty Room";
  write_dated(empty / "Room.als", "ableton", before);
  if (!core::store::init_project(*credentials, empty, "Ada Lovelace", std::nullopt, false, clock).ok())
    return 1;
  const auto moved = sessions / "Old Place";
  write_dated(moved / "Old.rpp", "<REAPER_PROJECT", before);
  if (!core::store::init_project(*credentials, moved, "Ada Lovelace", std::string("Old Place"), false, clock)
           .ok())
    return 1;
  fs::rename(moved, sessions / "New Place");
  write_dated(sessions / "Fresh Song" / "Fresh Song.rpp", "<REAPER_PROJECT", before);
  write_dated(sessions / "Fresh Song" / "Fresh Song Alt.rpp", "<REAPER_PROJECT", before);
  write_dated(root / "key-backup.json", "{}", before);
  write_dated(root / "config" / "tamsel-gui" / "config.json",
              "{\"theme_id\": \"tape-room\", \"has_launched_before\": true}", before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: gui_screen_host SCENE [FOLDER [FILE...]]\n", stderr);
    return 2;
  }
  const std::string scene = argv[1];
  const std::string folder = argc > 2 ? argv[2] : "";
  std::vector<fs::path> files;
  for (int i = 3; i < argc; ++i) files.emplace_back(argv[i]);
  if (scene == "fixture") return make_fixture(folder);

  std::optional<tamsel::core::ManualClock> still;
  if (const char* now = std::getenv("TAMSEL_SCREEN_HOST_NOW"); now != nullptr && *now != '\0') {
    still.emplace(tamsel::core::timestamp::Instant{std::atoll(now), 0, 0});
  }
  const int status = tamsel::gui::runner::run([&](GuiApp& app) {
    if (still) app.ports.clock = &*still;
    if (scene == "sessions") {
      app.route = Route::sessions();
    } else if (scene == "wizard-details") {
      app.wizard.details_open = true;
      app.wizard.folder = folder;
      app.wizard.name = fs::path(folder).filename().string();
      app.wizard.credit = "Ada Lovelace";
    } else if (scene == "wizard-layout") {
      app.wizard.folder = folder;
      app.wizard.credit = "Ada Lovelace";
      auto found = tamsel::ops::scan_for_sessions(folder);
      if (found.ok()) app.wizard.found_project_files = *found;
      app.wizard.layout_open = true;
      app.wizard.layout_choice = 1;
      if (!app.wizard.found_project_files.empty()) {
        app.wizard.subdirectory_name = app.wizard.found_project_files.front().stem().string();
      }
    } else if (scene == "pack" || scene == "pack-failed") {
      app.route = Route::session(folder);
      app.pack.pack_open = true;
      if (scene == "pack-failed" && !files.empty()) fail_a_second_build(app, folder, files.front());
    } else if (scene == "audio") {
      app.route = Route::session(folder);
      app.audio_choice.new_audio = files;
      app.audio_choice.new_audio_selected.assign(files.size(), true);
      if (!files.empty()) app.audio_choice.new_audio_selected[0] = false;
      app.audio_choice.new_audio_open = true;
    } else if (scene == "moved" || scene == "session") {
      app.route = Route::session(folder);
    } else if (scene == "overview") {
      app.route = Route::overview();
    } else if (scene == "settings") {
      app.route = Route::settings();
    } else if (scene == "about") {
      app.about_open = true;
    } else if (scene == "help" || scene == "help-service" || scene == "help-evidence") {
      app.help_open = true;
      using tamsel::gui::HelpTab;
      app.help_tab = scene == "help"           ? HelpTab::App
                     : scene == "help-service" ? HelpTab::BackgroundService
                                               : HelpTab::Evidence;
    } else {
      app.route = Route::session(folder);
      if (scene == "backup") {
        app.key_dialogs.backup_open = true;
        app.key_dialogs.backup_passphrase.assign("correct horse battery staple");
        app.key_dialogs.backup_passphrase_confirm.assign("correct horse");
      } else if (scene == "new-machine") {
        app.key_dialogs.move_machine_open = true;
        app.key_dialogs.wipe_old_key = true;
      } else if (scene == "restore") {
        app.key_dialogs.restore_open = true;
        if (!files.empty()) app.key_dialogs.restore_file = files.front();
        app.key_dialogs.restore_passphrase.assign("correct horse battery staple");
      } else if (scene == "new-key") {
        app.key_dialogs.new_key_open = true;
      } else if (scene == "rename") {
        tamsel::gui::session_dialogs::open_rename(app.session_dialogs, fs::path(folder).filename().string());
      } else if (scene == "stop-tracking") {
        app.session_dialogs.stop_tracking_open = true;
        app.session_dialogs.delete_confirm_text = "DELETE";
      } else if (scene == "remove-session") {
        app.session_dialogs.remove_session_open = true;
      } else if (scene == "storage") {
        open_checked_storage(app, folder);
        app.storage_dialogs.retention_versions_text = "two";
      } else if (scene == "remove-copies") {
        open_checked_storage(app, folder);
        app.storage_dialogs.remove_copies_open = true;
      }
    }
  });
  std::fflush(nullptr);
  std::_Exit(status);
}

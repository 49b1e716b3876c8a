// Every result an operation can send, turned into what the user sees; the start protocol that
// never loses a result; and the router's rules for opening a session again.
#include "tamsel/gui/model/job_drain.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "features/session_page/session_page.hpp"
#include "features/settings/settings_screen.hpp"
#include "gui_fixture.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/project_head.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/gui/model/appearance.hpp"
#include "tamsel/gui/model/frame.hpp"
#include "tamsel/gui/model/operations.hpp"
#include "tamsel/gui/model/probes.hpp"
#include "tamsel/gui/model/routing.hpp"
#include "tamsel/ops/session/session_list.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;
using testing::AppHarness;

// Gives each test an application harness of its own, with fresh temporary folders and a clock that
// the test sets. The GuiApp of a test is a local, so it goes before the harness, whose launcher
// then waits up to 60 s for the workers still running.
class Drain : public ::testing::Test {
 protected:
  AppHarness h;
};

// A session page with an open session and dialogs open, as the results find it.
GuiApp on_session_page(AppHarness& h) {
  // The folder need not exist: opened_path equals the route's folder, so the session counts as
  // opened, and `opened` holds the error text alternative instead of a project. Tests then read
  // the two optionals to tell whether a result kept, refreshed or left the page.
  GuiApp app = h.bare_app();
  app.route = Route::session("/music/demo");
  app.opened_path = "/music/demo";
  app.opened = OpenedSession(std::in_place_type<std::string>, "not opened in this test");
  app.storage_dialogs.storage_open = true;
  app.storage_dialogs.remove_copies_open = true;
  app.pack.pack_open = true;
  app.session_dialogs.remove_session_open = true;
  app.storage_dialogs.storage_scan = ops::StorageScan{};
  return app;
}

// Runs one row of the table per result: the result goes straight into apply_job_result without a
// worker, and the outcome, the route and the two opened fields are compared with the row.
TEST_F(Drain, EverySuccessGivesItsOutcomeAndItsChangeOfView) {
  core::ChainReport clean;
  clean.entries_verified = 3;
  core::ChainReport broken;
  broken.entries_verified = 1;
  broken.issue = core::ChainIssue::at_entry(core::ChainIssue::Kind::EntryHashMismatch, 1, "e-1", "aa", "bb");
  core::InitOutcome created;
  created.project_dir = "/music/new song";
  ops::StorageScan scan;
  scan.retention_policy.store_blobs = true;
  scan.retention_policy.purge_blobs_older_than_days = 30;

  // Three degrees of change, told apart by two fields. Stays keeps opened_path and opened; Refresh
  // clears only opened_path, so the session is read again while the old contents stay on show;
  // Leave clears both.
  enum View { Stays, Refresh, Leave };
  struct Case {
    const char* name;
    std::function<FinishedJob()> result;
    std::optional<Outcome> outcome;  // none: the outcome is left as it was
    View view;
    std::optional<Route> route;  // none: unchanged
  };
  // An outcome that no row produces. A row without an outcome of its own must leave exactly this
  // one, so both clearing it and overwriting it would be noticed.
  const Outcome before{"earlier", true, std::nullopt};
  // Several operations answer with the same type (a bool for restore_key, toggle_watcher and
  // set_auto_watch, a Status for others), so the operation named in finished() has to choose the
  // text. Numbers are worded too: 1536 bytes read as 1.5 KB, since 1536 / 1024 = 1.5, and an
  // interval applied to 0, 1 or 4 sessions gives three different sentences.
  const Case cases[] = {
      {"TakeSigned",
       [] {
         return finished(operation::sign_take,
                         ops::TakeSignedTexts{"Saved 2 file(s).", "Saved and signed as ledger entry 4."});
       },
       Outcome{"Saved and signed as ledger entry 4.", true, "Saved 2 file(s)."}, Refresh, std::nullopt},
      {"HistoryChecked clean", [&] { return finished(operation::check_history, clean); },
       Outcome{core::verify::summary_line(clean), true, core::verify::report_text(clean)}, Stays,
       std::nullopt},
      {"HistoryChecked with an issue", [&] { return finished(operation::check_history, broken); },
       Outcome{core::verify::summary_line(broken), false, core::verify::report_text(broken)}, Stays,
       std::nullopt},
      {"HistoryDeleted", [] { return finished(operation::stop_tracking, Status()); },
       Outcome{"Project deleted.", true, {}}, Leave, Route::sessions()},
      {"KeyRotated",
       [] {
         // Shares its payload type with start_new_key in the next row: in both, the headline
         // becomes the outcome's text and the second string its detail.
         return finished(operation::move_to_new_machine,
                         ops::HeadlineDetail{"Switched to a new signing device.", "d"});
       },
       Outcome{"Switched to a new signing device.", true, "d"}, Refresh, std::nullopt},
      {"IdentityRecovered",
       [] {
         return finished(operation::start_new_key, ops::HeadlineDetail{"New key.", "gap"});
       },
       Outcome{"New key.", true, "gap"}, Refresh, std::nullopt},
      {"KeyBackedUp",
       [] { return finished(operation::back_up_key, fs::path("/home/ada/Desktop/demo-key-backup.json")); },
       Outcome{"Key backed up.", true, "Saved to /home/ada/Desktop/demo-key-backup.json."}, Refresh,
       std::nullopt},
      {"KeyRestored", [] { return finished(operation::restore_key, false); },
       Outcome{"Key restored. You can keep signing as before.", true, {}}, Refresh, std::nullopt},
      {"KeyRestored, already there", [] { return finished(operation::restore_key, true); },
       Outcome{"This key was already available; nothing to restore.", true, {}}, Refresh, std::nullopt},
      {"Renamed", [] { return finished(operation::rename, std::string("Night Take")); },
       Outcome{"Renamed to \u201cNight Take\u201d.", true, {}}, Refresh, std::nullopt},
      {"DawFilesScanned, two files",
       [] {
         return finished(operation::look_for_project_files, std::vector<fs::path>{"/a.rpp", "/b.rpp"});
       },
       std::nullopt, Stays, std::nullopt},
      {"ProjectCreated", [&] { return finished(operation::create_session, created); },
       Outcome{"Project created.", true, {}}, Leave, Route::session("/music/new song")},
      {"ProjectAdded",
       [] {
         return finished(operation::open_session, OpenedFolder{"/music/old", false});
       },
       Outcome{"Project opened.", true, {}}, Leave, Route::session("/music/old")},
      {"StorageScanned", [&] { return finished(operation::check_storage, scan); }, std::nullopt, Stays,
       std::nullopt},
      {"StorageSettingsSaved", [] { return finished(operation::save_storage_settings, Status()); },
       Outcome{"Storage settings saved.", true, {}}, Refresh, std::nullopt},
      {"CopiesRemoved", [] { return finished(operation::remove_saved_copies, std::uint64_t{1536}); },
       Outcome{"Removed 1.5 KB.", true, {}}, Refresh, std::nullopt},
      {"CertificatePreviewOpened", [] { return finished(operation::open_certificate, Status()); },
       std::nullopt, Stays, std::nullopt},
      {"EvidencePackBuilt", [] { return finished(operation::build_evidence_pack, fs::path("/packs/demo")); },
       Outcome{"Evidence pack built at /packs/demo.", true, {}}, Stays, std::nullopt},
      {"SessionRelinked", [] { return finished(operation::relink, std::string("/music/moved")); },
       Outcome{"Session re-linked to its new folder.", true, {}}, Leave, Route::session("/music/moved")},
      {"SessionRemoved", [] { return finished(operation::remove_from_list, Status()); },
       Outcome{"Session removed from your list.", true, {}}, Leave, Route::sessions()},
      {"WatcherToggled on", [] { return finished(operation::toggle_watcher, true); },
       Outcome{"Background watcher turned on.", true, {}}, Stays, std::nullopt},
      {"WatcherToggled off", [] { return finished(operation::toggle_watcher, false); },
       Outcome{"Background watcher turned off.", true, {}}, Stays, std::nullopt},
      {"FolderWatchToggled on", [] { return finished(operation::set_auto_watch, true); },
       Outcome{"This folder will be watched automatically.", true, {}}, Refresh, std::nullopt},
      {"FolderWatchToggled off", [] { return finished(operation::set_auto_watch, false); },
       Outcome{"Automatic watching turned off for this folder.", true, {}}, Refresh, std::nullopt},
      {"IntervalApplied 0", [] { return finished(operation::set_signing_interval, std::uint64_t{0}); },
       Outcome{"Signing interval saved. Nothing is watching automatically yet.", true, {}}, Stays,
       std::nullopt},
      {"IntervalApplied 1", [] { return finished(operation::set_signing_interval, std::uint64_t{1}); },
       Outcome{"Signing interval updated for 1 watched session.", true, {}}, Stays, std::nullopt},
      {"IntervalApplied 4", [] { return finished(operation::set_signing_interval, std::uint64_t{4}); },
       Outcome{"Signing interval updated for 4 watched sessions.", true, {}}, Stays, std::nullopt},
  };
  // The application is made anew for each row, because a result changes the route and closes
  // dialogs, and the next row must start from the same open page.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuiApp app = on_session_page(h);
    app.jobs.outcome = before;
    apply_job_result(app, c.result());
    EXPECT_EQ(app.jobs.outcome, c.outcome ? c.outcome : before);
    EXPECT_EQ(app.route, c.route.value_or(Route::session("/music/demo")));
    // With Refresh the first check expects no opened_path and the second still expects `opened`;
    // only Leave expects both to be gone.
    EXPECT_EQ(app.opened_path.has_value(), c.view == Stays);
    EXPECT_EQ(app.opened.has_value(), c.view != Leave);
  }
}

// One application takes the results one after another here, so the order matters: each block
// relies on the dialogs and form fields as the block before it left them.
TEST_F(Drain, ResultsCloseTheirDialogsAndFillTheForms) {
  GuiApp app = on_session_page(h);
  ops::StorageScan scan;
  scan.retention_policy.store_blobs = true;
  scan.retention_policy.purge_blobs_older_than_days = 30;
  // The page starts with a scan already present. It is dropped first, so that the scan compared
  // below can only have come from the result. The policy sets 30 days and leaves the number of
  // versions at its default, which the form shows as an empty field.
  app.storage_dialogs.storage_scan.reset();
  apply_job_result(app, finished(operation::check_storage, scan));
  EXPECT_TRUE(app.storage_dialogs.storage_keep_copies);
  EXPECT_EQ(app.storage_dialogs.retention_days_text, "30");
  EXPECT_EQ(app.storage_dialogs.retention_versions_text, "");
  EXPECT_EQ(app.storage_dialogs.storage_scan, scan);

  // Removing the copies closes the confirmation and the saved files dialog together, and drops the
  // scan, which was made before the removal and no longer describes the folder.
  apply_job_result(app, finished(operation::remove_saved_copies, std::uint64_t{10}));
  EXPECT_FALSE(app.storage_dialogs.remove_copies_open);
  EXPECT_FALSE(app.storage_dialogs.storage_open);
  EXPECT_FALSE(app.storage_dialogs.storage_scan.has_value());

  apply_job_result(app, finished(operation::build_evidence_pack, fs::path("/p")));
  EXPECT_FALSE(app.pack.pack_open);
  apply_job_result(app, finished(operation::remove_from_list, Status()));
  EXPECT_FALSE(app.session_dialogs.remove_session_open);

  // The scan for project files moves the wizard on: with two files found, the details dialog gives
  // way to the layout dialog, where one of them can be chosen.
  app.wizard.details_open = true;
  app.wizard.folder = "/music";
  apply_job_result(app, finished(operation::look_for_project_files,
                                 std::vector<fs::path>{"/music/a.rpp", "/music/b.als"}));
  EXPECT_FALSE(app.wizard.details_open);
  EXPECT_TRUE(app.wizard.layout_open);
  EXPECT_EQ(app.wizard.found_project_files.size(), 2u);
  // With exactly one file the same result would start the creation at once, as
  // AFolderWithOneProjectFileBecomesASessionAtOnce shows.
  EXPECT_FALSE(app.busy()) << "two project files: a choice, no creation";

  // Filled in so that the reset can be seen: a created session closes the layout dialog and
  // empties the name and the list of found files, leaving the form ready for the next session.
  app.wizard.name = "x";
  core::InitOutcome created;
  created.project_dir = "/music";
  apply_job_result(app, finished(operation::create_session, created));
  EXPECT_FALSE(app.wizard.layout_open);
  EXPECT_TRUE(app.wizard.keep_full_copies);
  EXPECT_TRUE(app.wizard.name.empty());
  EXPECT_TRUE(app.wizard.found_project_files.empty());
}

// The same page and the same open dialogs as for the successes, but no field except the outcome
// may move. A failed operation therefore leaves its dialog open with what was entered.
TEST_F(Drain, AnErrorChangesOnlyTheOutcome) {
  // The list includes kinds whose success closes a dialog, such as remove_from_list, and kinds
  // whose success leaves the page, such as stop_tracking and create_session, since those have the
  // most to change by mistake.
  const FinishedJob errors[] = {
      finished(operation::sign_take, Error("failed to sign", {"no known DAW project files found in /x"})),
      finished(operation::stop_tracking, Error("failed to delete")),
      finished(operation::create_session, Error("/x is already a tamsel project (found /x/.tamsel)")),
      finished(operation::remove_from_list, Error("failed to remove", {"a", "b"})),
      finished(operation::remove_saved_copies, Error("I/O error at x: gone"))};
  for (const auto& e : errors) {
    GuiApp app = on_session_page(h);
    apply_job_result(app, e);
    ASSERT_TRUE(app.jobs.outcome.has_value());
    EXPECT_FALSE(app.jobs.outcome->ok);
    EXPECT_FALSE(app.jobs.outcome->detail.has_value());
    EXPECT_EQ(app.route, Route::session("/music/demo"));
    EXPECT_TRUE(app.opened_path.has_value());
    EXPECT_TRUE(app.storage_dialogs.storage_open && app.storage_dialogs.remove_copies_open &&
                app.pack.pack_open && app.session_dialogs.remove_session_open);
  }
  // The parts of an error are joined with a colon and a space, outermost first: "failed to remove"
  // with "a" and "b" gives "failed to remove: a: b". The whole chain is in the text, which is why
  // the detail stays empty above.
  GuiApp app = on_session_page(h);
  apply_job_result(app, finished(operation::remove_from_list, Error("failed to remove", {"a", "b"})));
  EXPECT_EQ(app.jobs.outcome->text, "failed to remove: a: b");
}

// A dialog's error belongs to the opening that made it: each dialog that shows one keeps it while
// it stays open, and lets it go, finished or still running, once it has closed.
TEST_F(Drain, ADialogsErrorLastsAsLongAsTheOpeningThatMadeIt) {
  // Pairs the dialog's identifier with a setter for the flag that says it is open. The flags lie
  // in different parts of GuiApp, so the loop needs the setter to open and close any of them
  // alike.
  struct Case {
    JobDialog dialog;
    std::function<void(GuiApp&, bool)> open;
  };
  // Each row checks that dialog_open reads the flag belonging to its identifier. A new dialog that
  // shows errors needs a row here to be covered.
  const Case cases[] = {
      {JobDialog::WizardDetails, [](GuiApp& a, bool o) { a.wizard.details_open = o; }},
      {JobDialog::WizardLayout, [](GuiApp& a, bool o) { a.wizard.layout_open = o; }},
      {JobDialog::EvidencePack, [](GuiApp& a, bool o) { a.pack.pack_open = o; }},
      {JobDialog::SavedFiles, [](GuiApp& a, bool o) { a.storage_dialogs.storage_open = o; }},
      {JobDialog::RemoveCopies, [](GuiApp& a, bool o) { a.storage_dialogs.remove_copies_open = o; }},
      {JobDialog::RemoveSession, [](GuiApp& a, bool o) { a.session_dialogs.remove_session_open = o; }},
      {JobDialog::Backup, [](GuiApp& a, bool o) { a.key_dialogs.backup_open = o; }},
      {JobDialog::NewMachine, [](GuiApp& a, bool o) { a.key_dialogs.move_machine_open = o; }},
      {JobDialog::Restore, [](GuiApp& a, bool o) { a.key_dialogs.restore_open = o; }},
      {JobDialog::NewKey, [](GuiApp& a, bool o) { a.key_dialogs.new_key_open = o; }},
      {JobDialog::Rename, [](GuiApp& a, bool o) { a.session_dialogs.rename_open = o; }},
      {JobDialog::StopTracking, [](GuiApp& a, bool o) { a.session_dialogs.stop_tracking_open = o; }},
      {JobDialog::AudioChoice, [](GuiApp& a, bool o) { a.audio_choice.new_audio_open = o; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dialog));
    GuiApp app = h.bare_app();
    c.open(app, true);
    EXPECT_TRUE(dialog_open(app, c.dialog));
    // The fourth field ties the failure to the dialog it came from. dialog_error looks it up by
    // that dialog, while the text belongs to the outcome and outlives the tie.
    app.jobs.outcome = Outcome{"it failed", false, std::nullopt, c.dialog};
    release_closed_dialogs(app);
    EXPECT_EQ(dialog_error(app, c.dialog), "it failed") << "open: it shows";

    // Cancel, Escape or a click beside it: the next frame lets the error go; opened again, the
    // dialog starts without it, and the outcome still says what happened.
    c.open(app, false);
    // Called while the dialog is closed, as a frame drawn between closing and reopening would do.
    // This call is the one that unties the error, so the reopened dialog finds none.
    release_closed_dialogs(app);
    c.open(app, true);
    release_closed_dialogs(app);
    EXPECT_FALSE(dialog_error(app, c.dialog).has_value()) << "reopened afresh";
    ASSERT_TRUE(app.jobs.outcome.has_value());
    EXPECT_EQ(app.jobs.outcome->text, "it failed");

    // A dialog that closed while its operation ran: the failure that comes back is not its.
    app.jobs.dialog = c.dialog;
    // Here the operation is still running: jobs.dialog names the dialog that will get its result,
    // whereas outcome.dialog named the owner of a finished one. Releasing must reset this field
    // too, or a late failure would appear in a later opening.
    c.open(app, false);
    release_closed_dialogs(app);
    EXPECT_EQ(app.jobs.dialog, JobDialog::None);
  }
  // No other dialog is open in a bare application.
  GuiApp app = h.bare_app();
  // The counterpart of the check in the loop: with no flag set, each dialog must read as closed,
  // so a dialog_open that answered true for everything would fail here.
  for (const Case& c : cases) EXPECT_FALSE(dialog_open(app, c.dialog)) << static_cast<int>(c.dialog);
}

TEST_F(Drain, ANewChoiceOfFolderStartsANewAttempt) {
  GuiApp app = h.bare_app();
  app.wizard.details_open = true;
  app.jobs.outcome =
      Outcome{"/m/a is already a tamsel project", false, std::nullopt, JobDialog::WizardDetails};
  // The dialog is named so that a choice made in one dialog cannot wipe the error of another.
  // Forgetting unties the error from its dialog only; the outcome and its text remain, as the last
  // check shows.
  forget_dialog_error(app, JobDialog::WizardLayout);
  EXPECT_TRUE(dialog_error(app, JobDialog::WizardDetails).has_value()) << "another dialog's choice";
  forget_dialog_error(app, JobDialog::WizardDetails);
  EXPECT_FALSE(dialog_error(app, JobDialog::WizardDetails).has_value());
  EXPECT_EQ(app.jobs.outcome->text, "/m/a is already a tamsel project");
}

// A successful card's second line is its kind's after-success line, unless the outcome says it.
TEST_F(Drain, ARestoredKeySaysItsLineOnce) {
  // No operation runs. The card is made from jobs alone: the finished kind supplies the
  // after-success line, and the outcome supplies the title.
  GuiApp app = h.bare_app();
  app.jobs.outcome_on_page = true;
  app.jobs.finished = JobKind::RestoreKey;
  // The first text already ends with the kind's line, so the second line must be empty; the other
  // text lacks it and gets it added.
  struct Case {
    const char* text;
    const char* second;
  };
  const Case cases[] = {
      {"Key restored. You can keep signing as before.", ""},
      {"This key was already available; nothing to restore.", "You can keep signing as before."},
  };
  for (const Case& c : cases) {
    app.jobs.outcome = Outcome{c.text, true, std::nullopt};
    const auto card = session_page::status_strip(app.jobs, app.palette);
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->title, c.text);
    EXPECT_EQ(card->second_line, c.second);
  }
  // Another kind has another line, which its outcome does not contain, so it is shown. Changing
  // `finished` without the outcome would pair a title with the wrong line.
  app.jobs.finished = JobKind::SignTake;
  app.jobs.outcome = Outcome{"Signed take 4.", true, std::nullopt};
  EXPECT_EQ(session_page::status_strip(app.jobs, app.palette)->second_line,
            "Signed with the key on this machine.");
}

// A card's title and second line on one line: the second line keeps its place beside a cut title,
// the title keeps at least half of the room.
TEST(StatusCard, ACutTitleLeavesRoomForItsSecondLine) {
  using session_page::CardLineRoom;
  using session_page::share_card_line;
  struct Case {
    float room, title, second, spacing;
    CardLineRoom want;
  };
  const Case cases[] = {
      {500, 200, 150, 8, {200, 292}},  // both fit: the second line has the rest
      {500, 600, 150, 8, {342, 150}},  // the title is cut, the second line stays whole
      {500, 600, 0, 0, {500, 0}},      // no second line: the title has it all
      {500, 600, 400, 8, {250, 242}},  // a long second line: the title keeps half, the line is cut
      {500, 120, 600, 8, {120, 372}},  // a short title stays whole, the line is cut
      {0, 100, 50, 8, {0, 0}},         // no room at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(share_card_line(c.room, c.title, c.second, c.spacing), c.want)
        << c.room << " " << c.title << " " << c.second;
  }
}

// The watcher switch's hover speaks of this desktop as Help does, of no other system.
TEST(FixedTexts, TheWatcherSwitchIsWordedForThisDesktop) {
  const std::string_view hover = settings::kWatcherHover;
  EXPECT_EQ(hover.find("Windows"), std::string_view::npos);
  EXPECT_EQ(hover.find("macOS"), std::string_view::npos);
  EXPECT_NE(hover.find("a service of your desktop session; no administrator permission is needed"),
            std::string_view::npos);
}

// Covers the sentence that sums up a sweep and what the result sets off: the overview and the list
// of watched sessions are asked for again, and the time is stored in the settings.
TEST_F(Drain, ASweepStampsItsTimeInUtcAndSumsUp) {
  struct Case {
    ops::SweepSummary summary;
    Outcome want;
  };
  // A summary holds the failures, the number of sessions checked and the number that could not be
  // reached. The total is the last two added: 1 checked and 2 unreachable make 3 sessions.
  // Failures are among those checked, so 2 checked with 2 failed is still 2 sessions. Unreachable
  // sessions alone also make the outcome not ok, and each failure gets a line of its own in the
  // detail.
  const Case cases[] = {
      {{{}, 1, 0}, {"Checked 1 session: all verified.", true, {}}},
      {{{{"Demo", "Problem found at save #2: entry hash does not match"}}, 1, 2},
       {"Checked 3 sessions: 1 failed verification, 2 unreachable.", false,
        "Demo: Problem found at save #2: entry hash does not match"}},
      {{{}, 0, 2}, {"Checked 2 sessions: 2 unreachable.", false, {}}},
      {{{{"A", "x"}, {"B", "y"}}, 2, 0}, {"Checked 2 sessions: 2 failed verification.", false, "A: x\nB: y"}},
  };
  // The clock carries an offset other than zero, to show that the stamp does not take it over: it
  // stays at 16:00 with +00:00. The 250,000,000 nanoseconds become .250. Setting the clock after
  // the harness is built works because the ports hold a pointer to it.
  h.clock.set(core::timestamp::Instant{1781712000, 250'000'000, 120});
  for (const auto& c : cases) {
    GuiApp app = h.bare_app();
    // The overview already has a snapshot, so the receiver found below shows that a sweep has it
    // made again even though there is one to show.
    app.overview.snapshot = std::make_shared<const overview::OverviewSnapshot>();
    apply_job_result(app, finished(operation::check_everything, c.summary));
    EXPECT_EQ(app.jobs.outcome, c.want);
    EXPECT_TRUE(app.overview.snapshot_rx.has_value()) << "the overview is being made again";
    EXPECT_TRUE(app.watched_sessions_rx.has_value());
    EXPECT_EQ(app.config.last_full_sweep, "2026-06-17T16:00:00.250+00:00");
    // The settings are looked at twice, in memory and in the file, because the time of the last
    // sweep has to survive a restart.
    EXPECT_NE(read_file(*app.config_path).find("\"last_full_sweep\": \"2026-06-17T16:00:00.250+00:00\""),
              std::string::npos);
  }
}

// An exception must not end the worker without a result: the application would then stay busy for
// good, as it is freed only when a result is taken in.
TEST_F(Drain, AWorkerThatThrowsStillDeliversItsOneResult) {
  GuiApp app = h.bare_app();
  // The phrase passed here is what the failure is worded with: "failed to " plus the phrase, a
  // colon and the exception's text. It therefore has to read as a verb with its object.
  ASSERT_TRUE(start_job(app.jobs, operation::rename, NoticePlace::Page, "rename the session",
                        []() -> Result<std::string> { throw std::runtime_error("disk on fire"); }));
  // Holds even if the worker has already thrown, because the result is taken in by this thread,
  // when finish_job drains it.
  EXPECT_EQ(app.jobs.pending, JobKind::Rename);
  ASSERT_TRUE(AppHarness::finish_job(app));
  EXPECT_EQ(app.jobs.pending, JobKind::None);
  EXPECT_EQ(app.jobs.outcome, (Outcome{"failed to rename the session: disk on fire", false, {}}));

  // An int is no std::exception and has no text to show, so the message falls back to "unknown
  // exception". It also shows that the first failure left the application able to start another
  // operation.
  ASSERT_TRUE(start_job(app.jobs, operation::back_up_key, NoticePlace::Page, "back up the key",
                        []() -> Result<fs::path> { throw 7; }));
  ASSERT_TRUE(AppHarness::finish_job(app));
  EXPECT_EQ(app.jobs.outcome, (Outcome{"failed to back up the key: unknown exception", false, {}}));

  // A probe that throws answers its fallback.
  app.watcher_status_rx = launch_probe<bool>(
      app, []() -> bool { throw std::logic_error("no socket"); }, true);
  // The probe's work never returns a value, so the true that arrives can only be the fallback
  // given to launch_probe.
  ASSERT_TRUE(AppHarness::run_until(app, [&] { return app.watcher_answered.has_value(); }));
  EXPECT_EQ(app.watcher_answered, true);
}

// One operation runs at a time. A start while one is running is refused and leaves the pending
// kind and its channel alone; replacing the channel would lose the first result.
TEST_F(Drain, NoResultIsLostWhileAnOperationRuns) {
  GuiApp app = h.bare_app();
  // The worker holds a reference to this local, so the test has to set it and wait for the job
  // before it returns.
  std::atomic<bool> release{false};
  ASSERT_TRUE(start_job(app.jobs, operation::rename, NoticePlace::Page, "rename", [&] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Result<std::string>(std::string("First"));
  }));
  // An EXPECT and not an ASSERT: an ASSERT that failed would return from the test while the first
  // worker still reads `release`. The refused work never runs, so "First" is the name that
  // arrives.
  EXPECT_FALSE(start_job(app.jobs, operation::rename, NoticePlace::Page, "rename",
                         [] { return Result<std::string>(std::string("Second")); }));
  EXPECT_EQ(app.jobs.pending, JobKind::Rename);
  release = true;
  ASSERT_TRUE(AppHarness::finish_job(app));
  EXPECT_EQ(app.jobs.outcome->text, "Renamed to \u201cFirst\u201d.");
}

// Goes through the whole chain with real files: the scan's result starts the creation, the worker
// writes the project, and its result changes the route. The session is then read back from the
// disk.
TEST_F(Drain, AFolderWithOneProjectFileBecomesASessionAtOnce) {
  TempDir music;
  GuiApp app = h.bare_app();
  app.wizard.details_open = true;
  app.wizard.folder = music.path();
  // Only spaces, which counts as no name: the title checked below is the folder's own name. The
  // credit and the refusal of full copies are set to values that can be recognized in the manifest
  // and the settings.
  app.wizard.name = "   ";
  app.wizard.credit = "Ada";
  app.wizard.keep_full_copies = false;
  apply_job_result(
      app, finished(operation::look_for_project_files, std::vector<fs::path>{music.path() / "song.rpp"}));
  // Nothing has been drained yet, so the creation must have been started inside apply_job_result
  // itself. By then the scan's operation has to count as ended, or the start would be refused.
  ASSERT_TRUE(app.busy()) << "the creation starts straight from the scan's result";
  EXPECT_EQ(app.jobs.pending, JobKind::CreateSession);
  EXPECT_FALSE(running_texts(app.jobs.pending).has_value()) << "the creation shows no running card";
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_EQ(app.jobs.outcome->text, "Project created.") << app.jobs.outcome->text;
  EXPECT_EQ(app.route, Route::session(music.path().string()));
  EXPECT_FALSE(app.wizard.details_open);
  auto opened = core::store::open_project(music.path());
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  EXPECT_EQ(opened->manifest.title, music.path().filename().string()) << "a blank name gives the folder's";
  EXPECT_EQ(opened->manifest.contributors.back().display_name, "Ada");
  EXPECT_FALSE(opened->config.retention_policy.store_blobs);
}

// ---- routing

class Routing : public Drain {
 protected:
  // A real session in a folder of its own.
  std::string make_session(const std::string& name) {
    // The folder is made first and then turned into a project that keeps full copies, which is
    // what the page's keep_full_copies is compared with later.
    const fs::path folder = sessions_.path() / name;
    fs::create_directories(folder);
    auto made = core::store::init_project(tamsel::testing::keyring(), folder, "Ada", name, true);
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a
    // string. The error is read only when there is one.
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().chain());
    return folder.string();
  }
  TempDir sessions_;
};

// Follows the opened session through the router: opening starts one history check, a visit to
// another screen keeps it, and opening a different session replaces it, so that returning to the
// first reads and checks it again.
TEST_F(Routing, OpeningASessionChecksItOnceAndGoingBackDoesNotReopenIt) {
  const std::string a = make_session("a");
  const std::string b = make_session("b");
  GuiApp app = h.bare_app();
  app.jobs.outcome = Outcome{"from before", true, {}};
  show_session(app, a);
  EXPECT_FALSE(app.jobs.outcome.has_value()) << "picking a session clears the line";
  // The first call only starts the read. A later call puts the finished session in place, which is
  // why open_route calls it repeatedly while it drains results.
  sync_opened_session(app);
  EXPECT_FALSE(app.opened.has_value()) << "the session is read away from the window's thread";
  EXPECT_FALSE(app.busy());
  ASSERT_TRUE(AppHarness::open_route(app));
  ASSERT_NE(app.opened_project(), nullptr);
  EXPECT_TRUE(app.page.keep_full_copies);
  // Nobody asked for this check: it starts as the session is put in place, together with the two
  // probes for the key and the watcher. It belongs to the page, so its outcome is marked as shown
  // there.
  EXPECT_EQ(app.jobs.pending, JobKind::CheckHistory);
  EXPECT_TRUE(app.jobs.outcome_on_page);
  EXPECT_TRUE(app.key_check_rx.has_value());
  EXPECT_TRUE(app.watcher_poll_rx.has_value());
  ASSERT_TRUE(AppHarness::finish_job(app));
  // A new session has no saves yet, so its report equals an empty ChainReport: it verifies 0
  // entries and has no issue.
  EXPECT_EQ(app.jobs.outcome, (Outcome{"History looks good: 0 save(s) verified.", true,
                                       core::verify::report_text(core::ChainReport{})}));
  // watcher_polled is tested for having an answer, not for what it is; the answer expected below
  // is false. The wait ends once both probes have reported.
  ASSERT_TRUE(AppHarness::run_until(app, [&] { return app.has_key.has_value() && app.watcher_polled; }));
  EXPECT_EQ(app.has_key, true);
  EXPECT_EQ(app.watcher_polled, false);

  // Away and back: nothing is opened or checked again.
  on_header_clicks(app, HeaderClicks{false, true, false}, app.route);
  EXPECT_EQ(app.route, Route::settings());
  show_session(app, a);
  sync_opened_session(app);
  // opened_path still names this folder, so the router has nothing to do: no read, no check, and
  // the answer about the key is kept.
  EXPECT_FALSE(app.busy());
  EXPECT_TRUE(app.has_key.has_value());

  // Another session and back: opened and checked each time.
  show_session(app, b);
  // Only one session is held open at a time. Opening b replaces a, so a counts as new when it is
  // shown again below and gets a second check.
  ASSERT_TRUE(AppHarness::open_route(app));
  EXPECT_EQ(app.jobs.pending, JobKind::CheckHistory);
  ASSERT_TRUE(AppHarness::finish_job(app));
  show_session(app, a);
  ASSERT_TRUE(AppHarness::open_route(app));
  EXPECT_EQ(app.jobs.pending, JobKind::CheckHistory);
  ASSERT_TRUE(AppHarness::finish_job(app));
}

// The opening's history check is begun beside the page's read; the check the opened page starts
// takes its report over (and records it) only while the ledger and the manifest are as it read them,
// and checks again otherwise. Leaving the page before it opens lets the early check go.
TEST_F(Routing, TheCheckBegunWhileReadingIsUsedOnlyForTheFilesItRead) {
  const std::string a = make_session("a");
  GuiApp app = h.bare_app();
  show_session(app, a);
  sync_opened_session(app);
  // The same call that starts the page's read also begins the check, which keeps its folder so
  // that its answer is not used for another session.
  ASSERT_TRUE(app.session_loading.early_check.has_value());
  EXPECT_EQ(app.session_loading.early_check->folder, a);
  ASSERT_TRUE(AppHarness::open_route(app));
  EXPECT_EQ(app.jobs.pending, JobKind::CheckHistory);
  EXPECT_FALSE(app.session_loading.early_check.has_value()) << "taken over by the check";
  ASSERT_TRUE(AppHarness::finish_job(app));
  EXPECT_EQ(app.jobs.outcome->text, "History looks good: 0 save(s) verified.");

  // Left before the page opened: let go, its worker told to stop.
  show_session(app, make_session("b"));
  sync_opened_session(app);
  ASSERT_TRUE(app.session_loading.early_check.has_value());
  // The shared flag is copied before the next call drops the early check; the copy keeps the flag
  // alive, so it can still be read afterwards. Setting it is how the worker learns that nobody
  // wants its answer.
  const auto unwanted = app.session_loading.early_check->unwanted;
  app.route = Route::settings();
  sync_opened_session(app);
  EXPECT_FALSE(app.session_loading.early_check.has_value());
  EXPECT_TRUE(unwanted->load());

  // A session whose files are not private yet: the check makes them so, and the stamps it answers
  // with are those it leaves (else the check the page starts would always read again).
  const std::string c = make_session("c");
  // The head alone gives the paths of the ledger and the manifest, whose permissions are then
  // widened to let the group read them. The early check has to undo this before it takes its
  // stamps.
  const core::ProjectPaths c_paths = core::store::open_project_head(c)->paths;
  for (const auto& file : {c_paths.ledger_path, c_paths.manifest_path})
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  show_session(app, c);
  sync_opened_session(app);
  ASSERT_TRUE(app.session_loading.early_check.has_value());
  std::optional<EarlyCheckAnswer> c_answer;
  // Waits without a stop or a deadline, so it returns when the worker has sent its answer. The
  // test takes the message out of the channel itself, to compare the stamps in it with the files
  // as they are now.
  ASSERT_EQ(app.session_loading.early_check->rx->recv_until(std::stop_token(), std::nullopt, c_answer),
            ops::RecvStatus::Message);
  ASSERT_TRUE(c_answer->verified.has_value());
  EXPECT_EQ(c_answer->ledger, stamp_of(c_paths.ledger_path));
  EXPECT_EQ(c_answer->manifest, stamp_of(c_paths.manifest_path));
  EXPECT_EQ(fs::status(c_paths.ledger_path).permissions() & fs::perms::group_read, fs::perms::none);
  // Leaves before c is opened, as was done with b. Neither replaced the session opened first, so
  // the paths read next are still those of a.
  app.route = Route::settings();
  sync_opened_session(app);

  // An answer by hand, with a report no check of this session gives, to see whose report comes back.
  const core::ProjectPaths paths = app.opened_project()->paths;
  // Makes an early check that is already answered. The stamps are those of the files at the time
  // of the call, so it has to run before a row changes a file. Its report says 7 entries, while a
  // real check of this session finds 0; the number tells which report came back.
  auto answered = [&] {
    auto [tx, rx] = ops::make_channel<EarlyCheckAnswer>();
    EarlyCheckAnswer answer{stamp_of(paths.ledger_path), stamp_of(paths.manifest_path),
                            ops::VerifiedHistory{paths, core::ProjectConfig::default_config(), {}}};
    answer.verified->report.entries_verified = 7;
    // The answer waits in the channel before the receiver is handed over, so no worker is needed.
    tx.send(std::move(answer));
    return std::optional(EarlyCheck{a, std::make_shared<ops::Receiver<EarlyCheckAnswer>>(std::move(rx)),
                                    std::make_shared<std::atomic<bool>>(false)});
  };
  struct Case {
    const char* name;
    std::function<void()> after_the_answer;
    std::uint64_t verified;
  };
  // The added line breaks do not harm the history, which still verifies with 0 entries. What
  // differs is the file's stamp, and that alone must be enough to turn down the prepared 7.
  const Case cases[] = {
      {"the files as it read them: its report", [] {}, 7},
      {"the manifest written since: checked again",
       [&] { tamsel::testing::write_file(paths.manifest_path, read_file(paths.manifest_path) + "\n"); }, 0},
      {"the ledger written since: checked again",
       [&] { tamsel::testing::write_file(paths.ledger_path, read_file(paths.ledger_path) + "\n\n"); }, 0},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    // This order is the test: first the answer with its stamps, then the change to the file, then
    // the check that compares them. With the first two swapped, the stamps would match and 7 would
    // come back.
    auto early = answered();
    each.after_the_answer();
    auto report = check_history_after(early, a);
    ASSERT_TRUE(report.ok()) << report.error().chain();
    EXPECT_EQ(report->entries_verified, each.verified);
    auto config = core::store::load_config(paths.config_path);
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->verification_history.last_verified_ok, std::optional(true)) << "recorded";
  }
  // No answer at all (its worker ended without one): checked now.
  auto [tx, rx] = ops::make_channel<EarlyCheckAnswer>();
  { auto gone = std::move(tx); }
  // The sender was moved into a block and destroyed there, so the channel is closed and empty. A
  // missing answer is treated like an outdated one: the history is read now and gives 0 entries,
  // not an error.
  auto report =
      check_history_after(EarlyCheck{a, std::make_shared<ops::Receiver<EarlyCheckAnswer>>(std::move(rx)),
                                     std::make_shared<std::atomic<bool>>(false)},
                          a);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->entries_verified, 0u);
}

TEST_F(Routing, AMovedFolderShowsItsErrorAndStartsNothing) {
  GuiApp app = h.bare_app();
  app.jobs.outcome = Outcome{"kept", true, {}};
  // The folder was never made. The route is set directly because show_session would clear the
  // outcome, and this test has to see that the outcome is kept.
  app.route = Route::session((sessions_.path() / "gone").string());
  // A failed read also counts as opened: opened_path is set and `opened` holds the error's text.
  // That is what ends this wait, and what keeps the router from trying again in each frame.
  ASSERT_TRUE(AppHarness::open_route(app));
  ASSERT_TRUE(app.opened.has_value());
  ASSERT_TRUE(std::holds_alternative<std::string>(*app.opened));
  EXPECT_FALSE(std::get<std::string>(*app.opened).empty());
  EXPECT_FALSE(app.busy());
  EXPECT_FALSE(app.key_check_rx || app.watcher_poll_rx);
  EXPECT_EQ(app.jobs.outcome, (Outcome{"kept", true, {}}));
  // Not retried every frame.
  sync_opened_session(app);
  EXPECT_FALSE(app.busy());
}

// A reload differs from picking a session: it reads the session again but starts no history check,
// since the check's outcome would replace the one that caused the reload.
TEST_F(Routing, AReloadAskedForByAResultKeepsItsOutcome) {
  const std::string a = make_session("a");
  GuiApp app = h.bare_app();
  show_session(app, a);
  ASSERT_TRUE(AppHarness::open_route(app));
  ASSERT_TRUE(AppHarness::finish_job(app));
  // The rename of the session, as the operation sends it.
  ASSERT_TRUE(start_job(app.jobs, operation::rename, NoticePlace::Page, "rename the session",
                        [a] { return ops::rename_session(a, "Night Take", [](const std::string&) {}); }));
  ASSERT_TRUE(AppHarness::finish_job(app));
  // The rename cleared the path and left the route, and that difference makes the next sync read
  // the folder again. `opened` is left in place, so the page has something to show until then.
  EXPECT_FALSE(app.opened_path.has_value());
  sync_opened_session(app);
  ASSERT_NE(app.opened_project(), nullptr) << "the page keeps what it shows while its session is read again";
  // Having a project is no sign of the new read, because the old one is still there. open_route
  // waits for opened_path to be set again, and only then can the title be compared.
  ASSERT_TRUE(AppHarness::open_route(app));
  ASSERT_NE(app.opened_project(), nullptr);
  EXPECT_EQ(app.opened_project()->manifest.title, "Night Take");
  EXPECT_EQ(app.jobs.outcome, (Outcome{"Renamed to \u201cNight Take\u201d.", true, {}}));
  EXPECT_FALSE(app.busy()) << "the reload checks nothing and keeps the outcome";
}

TEST_F(Routing, AHistoryCheckWaitsForTheRunningOperation) {
  const std::string a = make_session("a");
  GuiApp app = h.bare_app();
  std::atomic<bool> release{false};
  ASSERT_TRUE(start_job(app.jobs, operation::set_signing_interval, NoticePlace::Banner, "apply", [&] {
    while (!release.load()) std::this_thread::yield();
    return Result<std::uint64_t>(std::uint64_t{2});
  }));
  show_session(app, a);
  // The sync runs inside the condition, so the page opens while the other operation is held.
  // Reading a session does not need the one operation slot; its history check does.
  ASSERT_TRUE(AppHarness::run_until(app, [&] {
    sync_opened_session(app);
    return app.opened_project() != nullptr;
  }));
  EXPECT_EQ(app.jobs.pending, JobKind::SetSigningInterval) << "the running operation keeps its channel";
  release = true;
  // Once released, the first operation is drained and frees the slot. begin_frame is run each
  // time, as the window does, so that the check that was put off gets its turn without another
  // click.
  ASSERT_TRUE(AppHarness::run_until(app, [&] {
    begin_frame(app);
    return app.jobs.pending == JobKind::CheckHistory;
  }));
  ASSERT_TRUE(AppHarness::finish_job(app));
  EXPECT_EQ(app.jobs.outcome->text, "History looks good: 0 save(s) verified.");
}

// Three clicks on the same button: from another screen it only goes to the overview, from a
// session page during an operation it starts nothing, and from an idle session page it checks all
// the sessions.
TEST_F(Routing, TheOverviewToggleChecksEverySessionOnlyFromAnIdleSessionPage) {
  make_session("a");
  GuiApp app = h.bare_app();
  app.jobs.outcome = Outcome{"on the page", true, {}};
  app.route = Route::settings();
  // The last argument is the screen the click came from and decides whether a check is due. The
  // settings are no session page, so the click clears the outcome and starts nothing.
  on_header_clicks(app, HeaderClicks{false, false, true}, Route::settings());
  EXPECT_EQ(app.route, Route::overview());
  EXPECT_FALSE(app.jobs.outcome.has_value());
  EXPECT_FALSE(app.busy());

  std::atomic<bool> release{false};
  ASSERT_TRUE(start_job(app.jobs, operation::sign_take, NoticePlace::Page, "sign", [&] {
    while (!release.load()) std::this_thread::yield();
    return Result<ops::TakeSignedTexts>(ops::TakeSignedTexts{"s", "t"});
  }));
  // The held signing must stay the pending operation. The folder /x does not exist, which does not
  // matter here: only the kind of screen is looked at.
  on_header_clicks(app, HeaderClicks{false, false, true}, Route::session("/x"));
  EXPECT_EQ(app.jobs.pending, JobKind::SignTake);
  release = true;
  ASSERT_TRUE(AppHarness::finish_job(app));

  // Set to true so that the change can be seen: the result of a sweep belongs to no single session
  // and must not appear on a session's page.
  app.jobs.outcome_on_page = true;
  on_header_clicks(app, HeaderClicks{false, false, true}, Route::session("/x"));
  EXPECT_TRUE(app.busy());
  EXPECT_FALSE(app.jobs.outcome_on_page);
  ASSERT_TRUE(AppHarness::finish_job(app));
  // The session made at the start is the only one registered in this test's temporary home, hence
  // the count of 1.
  EXPECT_EQ(app.jobs.outcome->text, "Checked 1 session: all verified.");
}

// ---- start and theme

TEST_F(Drain, FirstRunSavesAtOnceAndAFailedWatcherInstallShowsWhy) {
  // Uses make_gui_app, which loads and saves settings and starts the probes that bare_app leaves
  // out. The folder is shared by both starts in this test, so the second finds what the first
  // wrote.
  const auto folder = h.config_dir.path() / "tamsel-gui";
  {
    GuiApp app = make_gui_app(h.ports, folder);
    // Already true in memory and in the file, before the attempt to turn on the watcher has ended.
    // A first start whose watcher fails is therefore still not repeated.
    EXPECT_TRUE(app.config.has_launched_before);
    EXPECT_NE(read_file(folder / "config.json").find("\"has_launched_before\": true"), std::string::npos);
    EXPECT_EQ(read_file(folder / "themes.toml"), std::string(theme::builtin_themes_text()));
    ASSERT_TRUE(app.first_run_rx.has_value());
    // This test program has no tamsel-daemon beside it, so turning the watcher on fails.
    ASSERT_TRUE(AppHarness::run_until(app, [&] { return !app.first_run_rx.has_value(); }));
    ASSERT_TRUE(app.jobs.outcome.has_value());
    EXPECT_FALSE(app.jobs.outcome->ok);
    EXPECT_EQ(app.jobs.outcome->text, "Couldn't find tamsel-daemon next to this app.");
    EXPECT_FALSE(app.jobs.outcome_on_page);
    // Lets the remaining probes answer before their values are compared and before the application
    // goes at the end of the block.
    ASSERT_TRUE(AppHarness::run_until(
        app, [&] { return !app.watcher_status_rx && !app.watched_sessions_rx && !app.version_check_rx; }));
    EXPECT_EQ(app.watcher_answered, false);
    EXPECT_EQ(app.watched_sessions, ops::WatcherSummary{});
  }
  // Reads has_launched_before from the settings file, so there is no second attempt to turn on the
  // watcher, although the first one failed.
  GuiApp again = make_gui_app(h.ports, folder);
  EXPECT_FALSE(again.first_run_rx.has_value()) << "a second start is no first run";
  ASSERT_TRUE(
      AppHarness::run_until(again, [&] { return !again.watcher_status_rx && !again.version_check_rx; }));
}

// A watcher turned on at the first start is asked again what it watches, so the overview's card no
// longer says "Not running" beside "Background watcher turned on.".
TEST_F(Drain, AWatcherTurnedOnAtTheFirstStartIsAskedWhatItWatches) {
  // The successful attempt is played by hand: the test puts a channel in first_run_rx and sends an
  // ok Status itself. The message is there before poll_probes runs, so a single call takes it in.
  GuiApp app = h.bare_app();
  auto [tx, rx] = ops::make_channel<Status>();
  app.first_run_rx = std::move(rx);
  tx.send(Status{});
  poll_probes(app);
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_EQ(app.jobs.outcome->text, "Background watcher turned on.");
  // Both questions are asked anew, whether the watcher runs and what it watches, because answers
  // from before it was turned on would no longer hold.
  EXPECT_TRUE(app.watcher_status_rx.has_value());
  EXPECT_TRUE(app.watched_sessions_rx.has_value());
  ASSERT_TRUE(AppHarness::run_until(app, [&] { return !app.watcher_status_rx && !app.watched_sessions_rx; }));
}

// The desktop's mode is set on the harness and read through the port, so the test can change it
// between calls without touching the application.
TEST_F(Drain, FollowingTheDesktopSwitchesOnceAndAPickTurnsFollowingOff) {
  GuiApp app = h.bare_app();
  h.system_theme.value = SystemMode::Light;
  follow_system_theme(app);
  EXPECT_EQ(app.config.theme_id, "tape-room") << "following is off";

  app.config.follow_system = true;
  // Cleared so that finding it set afterwards shows that the change of theme asked for the style
  // to be applied again.
  app.style_dirty = false;
  follow_system_theme(app);
  EXPECT_EQ(app.config.theme_id, "studio-white");
  EXPECT_TRUE(app.palette.is_light);
  EXPECT_TRUE(app.style_dirty);
  const std::string saved = read_file(*app.config_path);
  EXPECT_NE(saved.find("\"theme_id\": \"studio-white\""), std::string::npos);
  // With the file gone, any save would bring it back. This call is made in each frame, so it may
  // write only when the theme really changes.
  fs::remove(*app.config_path);
  follow_system_theme(app);
  EXPECT_FALSE(fs::exists(*app.config_path)) << "an unchanged mode writes nothing";

  // A desktop that gives no mode is no reason to change: the theme chosen last stays, and does not
  // fall back to the default.
  h.system_theme.value = SystemMode::Unknown;
  follow_system_theme(app);
  EXPECT_EQ(app.config.theme_id, "studio-white");

  app.config.follow_system = false;
  // The settings keep the id as given, while the palette falls back to the one of tape-room, so an
  // unknown id still gives usable colours.
  apply_theme(app, "no-such-theme");
  EXPECT_EQ(app.config.theme_id, "no-such-theme") << "the id asked for is kept";
  EXPECT_EQ(app.palette, theme::resolve_palette(app.themes, "tape-room"));
}

}  // namespace
}  // namespace tamsel::gui

namespace tamsel::gui {
namespace {

// The same cache object is asked throughout, after each change to the file, so every step depends
// on it noticing that change. The temporary home comes first, so that the registry is read and
// written there.
TEST(RegistryCache, ReadsTheFileAgainOnlyWhenItChanges) {
  tamsel::testing::ScopedTamselHome home;
  RegistryCache cache;
  EXPECT_TRUE(cache.entries().empty()) << "no registry yet";
  ASSERT_TRUE(core::registry::add_project("w-1", "/music/one", std::string("One")).ok());
  // The empty answer from before must not stick: the file did not exist then, and its appearance
  // counts as a change.
  ASSERT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(cache.entries()[0].project_path, "/music/one");
  ASSERT_TRUE(core::registry::add_project("w-2", "/music/two", std::nullopt).ok());
  ASSERT_EQ(cache.entries().size(), 2u);
  // A registry that no longer reads is an empty list.
  tamsel::testing::write_file(home.path() / "registry.json", "{ not json");
  // The two entries read before are dropped and not kept as a last good list, so what is shown
  // follows the file even when it cannot be parsed.
  EXPECT_TRUE(cache.entries().empty());
}

}  // namespace
}  // namespace tamsel::gui

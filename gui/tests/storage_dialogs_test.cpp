// The saved-files dialogs: reading the retention form (an unreadable number is an error, never "no
// limit"), the texts and sizes they show, and a real session's check, settings and removal of copies
// of takes with set ages.
#include "features/storage_dialogs/storage_dialogs.hpp"

#include <gtest/gtest.h>

#include "aged_takes.hpp"
#include "dialog_driver.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
namespace sd = storage_dialogs;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;
using testing::AppHarness;

// ---- the form

struct NumberCase {
  const char* typed;
  bool reads;
  // Empty means the field sets no limit. It is compared only when `typed` reads, so in the refused
  // rows it plays no part.
  std::optional<std::uint32_t> value;
};

// The table pins the edges of an unsigned 32-bit number: 4294967295 is the largest that fits and
// reads, 4294967296 is one more and is refused rather than wrapped to 0. Blanks around the number
// are dropped, the no-break space and the ideographic space included, but a blank inside it ("3
// 0") is an error. One leading plus is accepted; a plus with no digit after it is not.
TEST(RetentionNumbers, ReadOnlyWholeNumbersAndNeverTurnGarbageIntoNoLimit) {
  const NumberCase cases[] = {
      {"", true, std::nullopt},
      {"   ", true, std::nullopt},
      {"30", true, 30},
      {"  30  ", true, 30},
      {"\u00a030\u3000", true, 30},
      {"+30", true, 30},
      {"0", true, 0},
      {"007", true, 7},
      {"4294967295", true, 4294967295u},
      {"4294967296", false, std::nullopt},
      {"99999999999999999999999", false, std::nullopt},
      {"-1", false, std::nullopt},
      {"abc", false, std::nullopt},
      {"3.5", false, std::nullopt},
      {"30 days", false, std::nullopt},
      {"3 0", false, std::nullopt},
      {"1,000", false, std::nullopt},
      {"+", false, std::nullopt},
      {"++3", false, std::nullopt},
      {"\u0663", false, std::nullopt},  // a digit, but not a decimal digit of the form
  };
  for (const auto& c : cases) {
    auto got = sd::parse_retention_number(c.typed);
    EXPECT_EQ(got.ok(), c.reads) << "'" << c.typed << "'";
    // A refused text has no value to look at, so the result is read only on success.
    if (got.ok()) {
      EXPECT_EQ(*got, c.value) << "'" << c.typed << "'";
    }
    // The message under the field has to agree with the parser: it is there exactly for the texts
    // the parser refuses, so an empty field shows none.
    EXPECT_EQ(sd::days_error(c.typed).has_value(), !c.reads);
  }
  EXPECT_EQ(sd::days_error("abc"), "Enter a whole number of days (such as 30), or leave it empty.");
  EXPECT_EQ(sd::versions_error("-1"), "Enter a whole number of versions (such as 3), or leave it empty.");
}

TEST(RetentionForm, CarriesTheMilestonesAndRefusesAnUnreadableField) {
  // The milestones have no field in the form, so they can come only from the policy passed as
  // `current`; one built from the form alone would lose them.
  core::RetentionPolicy current;
  current.storage_milestones_gb = {5, 50};
  current.last_notified_milestone_gb = 5;
  StorageDialogsState page;
  page.storage_keep_copies = true;
  // The blanks and the plus show that the form reads its fields by the same rules as the number
  // table above: this gives 30.
  page.retention_days_text = " +30 ";
  page.retention_versions_text = "0";
  auto policy = sd::policy_from_form(page, current);
  ASSERT_TRUE(policy.ok());
  EXPECT_TRUE(policy->store_blobs);
  EXPECT_EQ(policy->purge_blobs_older_than_days, 30u);
  EXPECT_EQ(policy->always_keep_latest_versions, 0u) << "0 is not the same as none";
  EXPECT_EQ(policy->storage_milestones_gb, (std::vector<std::uint64_t>{5, 50}));
  EXPECT_EQ(policy->last_notified_milestone_gb, 5u);

  // An emptied field gives no value at all, where "0" just above gave the value 0; the two must
  // stay apart.
  page.retention_versions_text = "";
  EXPECT_EQ(sd::policy_from_form(page, current)->always_keep_latest_versions, std::nullopt);

  // The versions field is still empty, which reads, so the days field alone causes the refusal and
  // its message ends the error chain.
  page.retention_days_text = "30 days";
  auto refused = sd::policy_from_form(page, current);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error().chain(),
      "the storage settings were not saved: Enter a whole number of days (such as 30), or leave it empty.");
}

// Builds a removable copy with one occurrence for each path, all at the same time. Every copy gets
// the same object name, so this serves only checks of paths and sizes, not ones that must tell
// objects apart.
ops::RemovalCandidate copy(std::vector<std::string> paths, std::uint64_t size) {
  ops::RemovalCandidate c;
  c.object_name = std::string(64, 'a');
  for (auto& p : paths) c.occurrences.emplace_back("2026-01-01T00:00:00+00:00", std::move(p));
  c.byte_size = size;
  return c;
}

TEST(StorageTexts, SizesCountsAndRows) {
  ops::StorageScan scan;
  // One byte below 1024, the last size still shown in bytes.
  scan.objects_bytes = 1023;
  EXPECT_EQ(sd::stored_line(scan), "Currently stored: 1023 B");
  EXPECT_EQ(sd::review_label(scan), std::nullopt) << "no copy to review, no button";
  scan.candidates = {copy({"song.als"}, 1536)};
  scan.eligible_bytes = 1536;
  EXPECT_EQ(sd::review_label(scan), "Review 1 eligible copy (1.5 KB)\u2026");
  EXPECT_EQ(sd::remove_copies_title(1), "Remove 1 saved file copy?");
  // The size brings the two copies to exactly 1048576 bytes, shown as 1.0 MB. By itself it is
  // 1047040 bytes, or 1022.5 KB. Two of its three paths end in take.wav, and the row below shows
  // file names without folders and each name once.
  scan.candidates.push_back(copy({"mix/take.wav", "take.wav", "renamed.wav"}, 1048576 - 1536));
  scan.objects_bytes = 1048576;
  scan.eligible_bytes = 1048576;
  EXPECT_EQ(sd::stored_line(scan), "Currently stored: 1.0 MB");
  EXPECT_EQ(sd::review_label(scan), "Review 2 eligible copies (1.0 MB)\u2026");
  EXPECT_EQ(sd::remove_copies_title(2), "Remove 2 saved file copies?");
  EXPECT_EQ(sd::remove_copies_title(0), "Remove 0 saved file copies?");
  EXPECT_EQ(sd::eligible_copy_row(scan.candidates[1]), "take.wav, renamed.wav (1022.5 KB)");
  // Searching backwards from position 0 can match only at the start, so this checks how the
  // warning begins and leaves the rest of its text open.
  EXPECT_EQ(sd::remove_copies_warning(1536).rfind(
                "This deletes 1.5 KB of saved file copies from this computer.", 0),
            0u);
}

TEST(StorageRows, SaveWaitsForTheCheckAndForReadableNumbers) {
  AppHarness h;
  GuiApp app = h.bare_app();
  EXPECT_FALSE(sd::storage_settings_actions(app.storage_dialogs, app.busy()).main.enabled) << "no check yet";
  EXPECT_EQ(sd::storage_settings_actions(app.storage_dialogs, app.busy()).main.hover, std::nullopt);
  // A scan that found nothing is enough to enable saving: what counts is that a check has
  // finished, not what it found. Both number fields are still empty here, which reads as no limit.
  app.storage_dialogs.storage_scan = ops::StorageScan{};
  EXPECT_TRUE(sd::storage_settings_actions(app.storage_dialogs, app.busy()).main.enabled);
  EXPECT_TRUE(sd::storage_settings_actions(app.storage_dialogs, app.busy()).main.on_enter);
  for (const char* bad : {"abc", "-1"}) {
    app.storage_dialogs.retention_versions_text = bad;
    const ActionRow row = sd::storage_settings_actions(app.storage_dialogs, app.busy());
    EXPECT_FALSE(row.main.enabled) << bad;
    EXPECT_EQ(row.main.hover, "Enter a whole number of versions (such as 3), or leave it empty.");
    // Called directly, past the disabled button: saving must refuse unreadable numbers by itself
    // and start no job.
    EXPECT_FALSE(sd::save_storage_settings(app.storage_dialogs, app.jobs, app.registry, "/music/night"))
        << "nothing is saved";
    EXPECT_FALSE(app.busy());
  }

  // The argument says whether an operation is running. Removal cannot be undone by a second
  // keypress, so Enter is not bound to it even when the button is shown.
  EXPECT_TRUE(sd::remove_copies_actions(false).main.drawn);
  EXPECT_FALSE(sd::remove_copies_actions(false).main.on_enter);
  EXPECT_FALSE(sd::remove_copies_actions(true).main.drawn) << "only Cancel while an operation runs";
  EXPECT_EQ(sd::remove_copies_actions(true).secondary, "Cancel");
}

// ---- a real session with copies of known ages

class SavedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Links in the temporary path are resolved first, so the session, its paths and the route all
    // use one spelling of the folder.
    folder = fs::canonical(work.path()) / "night";
    fs::create_directories(folder);
    auto made = core::store::init_project(tamsel::testing::keyring(), folder, "Ada", "Night Drive", true);
    ASSERT_TRUE(made.ok()) << made.error().chain();
    contributor_id = made->contributor_id;
    auto project = core::store::open_project(folder);
    ASSERT_TRUE(project.ok());
    paths = project->paths;
    // The helper needs the paths and the contributor of a session that exists only now, which is
    // why the member is optional.
    takes.emplace(paths, contributor_id);
    app.route = Route::session(folder.string());
  }
  // The key is in the keyring, not in the temporary folder, so it has to be deleted separately.
  // This also runs when SetUp stopped early and the id may be empty, so the result is ignored.
  void TearDown() override { (void)core::keystore::delete_key(tamsel::testing::keyring(), contributor_id); }

  // The order of these members matters: `app` is built from `h`, and `ui` from `app`.
  AppHarness h;
  GuiApp app = h.bare_app();
  testing::DialogDriver ui{app};
  TempDir work;
  fs::path folder;
  core::ProjectPaths paths;
  std::string contributor_id;
  std::optional<testing::AgedTakes> takes;
};

TEST_F(SavedFiles, CheckSaveReviewAndRemoveTheCopiesThePolicyLetsGo) {
  // Ages are in days. The sizes 1000, 2000 and 4000 give a different sum for every selection, so a
  // total shows which copies were counted.
  const std::string oldest = takes->add(120, '1', 1000, folder / "night.rpp");
  const std::string old = takes->add(60, '2', 2000, folder / "night.rpp");
  const std::string recent = takes->add(3, '3', 4000, folder / "night.rpp");

  sd::open_storage_settings(app.storage_dialogs, app.jobs, app.registry, folder.string());
  EXPECT_EQ(app.jobs.pending, JobKind::CheckStorage);
  ui.settle();
  ASSERT_TRUE(app.storage_dialogs.storage_scan.has_value());
  EXPECT_EQ(app.storage_dialogs.storage_scan->objects_bytes, 7000u);
  EXPECT_TRUE(app.storage_dialogs.storage_keep_copies);
  EXPECT_EQ(app.storage_dialogs.retention_days_text, "");
  EXPECT_EQ(sd::review_label(*app.storage_dialogs.storage_scan), std::nullopt) << "no age limit yet";

  // "abc" and "-1": the field says what is wrong and neither a click nor Enter saves.
  app.storage_dialogs.retention_days_text = "abc";
  app.storage_dialogs.retention_versions_text = "-1";
  ui.tap(testing::kEnter);
  ui.click_main("dialog.storage", "Save changes");
  EXPECT_FALSE(app.busy());
  EXPECT_TRUE(app.storage_dialogs.storage_open);
  // The session is opened again from disk, so this shows that nothing was written, not just that
  // the dialog stayed open.
  EXPECT_FALSE(core::store::open_project(folder)->config.retention_policy.purge_blobs_older_than_days);

  // Older than 30 days, keeping only the newest version: two copies may go. Enter saves.
  app.storage_dialogs.retention_days_text = "30";
  app.storage_dialogs.retention_versions_text = "1";
  ui.tap(testing::kEnter);
  EXPECT_EQ(app.jobs.pending, JobKind::SaveStorageSettings);
  ui.settle();
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_EQ(app.jobs.outcome->text, "Storage settings saved.");
  EXPECT_FALSE(app.storage_dialogs.storage_open);
  const core::RetentionPolicy saved = core::store::open_project(folder)->config.retention_policy;
  EXPECT_EQ(saved.purge_blobs_older_than_days, 30u);
  EXPECT_EQ(saved.always_keep_latest_versions, 1u);

  // The save closed the dialog; opening it again runs a new check under the saved policy. The
  // copies of 120 and 60 days are past the limit of 30, while the one of 3 days is both too young
  // and the newest version.
  sd::open_storage_settings(app.storage_dialogs, app.jobs, app.registry, folder.string());
  ui.settle();
  ASSERT_TRUE(app.storage_dialogs.storage_scan.has_value());
  ASSERT_EQ(app.storage_dialogs.storage_scan->candidates.size(), 2u);
  // 1000 + 2000 = 3000 bytes, and 3000 / 1024 is 2.93, shown as 2.9 KB.
  EXPECT_EQ(sd::review_label(*app.storage_dialogs.storage_scan), "Review 2 eligible copies (2.9 KB)\u2026");
  sd::open_remove_copies(app.storage_dialogs);
  ui.frame();
  ui.tap(testing::kEnter);
  EXPECT_FALSE(app.busy()) << "Enter never removes copies";
  ui.tap(testing::kEscape);  // back to the storage dialog
  EXPECT_FALSE(app.storage_dialogs.remove_copies_open);
  EXPECT_TRUE(app.storage_dialogs.storage_open);

  sd::open_remove_copies(app.storage_dialogs);
  ui.click_main("dialog.remove_copies", "Remove these copies");
  EXPECT_FALSE(app.storage_dialogs.remove_copies_open);
  EXPECT_EQ(app.jobs.pending, JobKind::RemoveSavedCopies);
  ui.settle();
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_TRUE(app.jobs.outcome->ok) << app.jobs.outcome->text;
  EXPECT_EQ(app.jobs.outcome->text, "Removed 2.9 KB.");
  EXPECT_FALSE(app.storage_dialogs.storage_open);
  EXPECT_FALSE(fs::exists(paths.objects_dir / oldest));
  EXPECT_FALSE(fs::exists(paths.objects_dir / old));
  EXPECT_TRUE(fs::exists(paths.objects_dir / recent));
  // Removal deletes objects only: the ledger must still hold exactly the lines written when the
  // takes were added.
  EXPECT_EQ(tamsel::testing::read_file(paths.ledger_path), takes->lines()) << "the history is never touched";
}

TEST_F(SavedFiles, EachOpeningChecksAfreshAndAFailedCheckKeepsLoadingUntilCancelled) {
  takes->add(3, '1', 1000, folder / "night.rpp");
  // Opened by its flag alone, with a check left from before (another session's, say): the dialog
  // drops it and checks this session, once.
  ops::StorageScan stale;
  stale.objects_bytes = 123456789;
  app.storage_dialogs.storage_scan = stale;
  app.storage_dialogs.storage_open = true;
  // A single frame must both drop the old scan and start the check, so both are looked at before
  // the job is allowed to finish.
  ui.frame();
  EXPECT_EQ(app.jobs.pending, JobKind::CheckStorage);
  EXPECT_FALSE(app.storage_dialogs.storage_scan.has_value());
  ui.settle();
  ASSERT_TRUE(app.storage_dialogs.storage_scan.has_value());
  EXPECT_EQ(app.storage_dialogs.storage_scan->objects_bytes, 1000u);
  for (int i = 0; i < 3; ++i) ui.frame();
  EXPECT_FALSE(app.busy()) << "one check per opening";

  // Closed by a saved result, as the shell does it, then opened again by its flag: checked again.
  app.storage_dialogs.storage_open = false;
  app.storage_dialogs.storage_scan.reset();
  // This frame lets the dialog be seen closed. A missing scan alone does not start a check, as the
  // failed one below shows, so the closing has to be noticed before the flag is set again.
  ui.frame();
  app.storage_dialogs.storage_open = true;
  ui.frame();
  EXPECT_EQ(app.jobs.pending, JobKind::CheckStorage);
  ui.settle();
  ASSERT_TRUE(app.storage_dialogs.storage_scan.has_value());
  // Closing through the function also drops the scan, which the code above had to do by hand after
  // clearing the flag.
  sd::close_storage_settings(app.storage_dialogs);
  EXPECT_FALSE(app.storage_dialogs.storage_scan.has_value());

  // A session that cannot be opened: its error is the outcome and the dialog keeps loading.
  fs::remove(paths.manifest_path);
  sd::open_storage_settings(app.storage_dialogs, app.jobs, app.registry, folder.string());
  ui.settle();
  // The dialog is open without a scan, the state in which a check that retried by itself would
  // start again on each frame.
  for (int i = 0; i < 3; ++i) ui.frame();
  EXPECT_FALSE(app.busy()) << "no second check";
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_FALSE(app.jobs.outcome->ok);
  EXPECT_FALSE(app.storage_dialogs.storage_scan.has_value());
  EXPECT_FALSE(sd::storage_settings_actions(app.storage_dialogs, app.busy()).main.enabled);
  EXPECT_EQ(dialog_error(app, JobDialog::SavedFiles), app.jobs.outcome->text)
      << "shown under its Loading\u2026";
  ui.tap(testing::kEscape);
  EXPECT_FALSE(app.storage_dialogs.storage_open);
}

}  // namespace
}  // namespace tamsel::gui

// The key dialogs: the rules that enable their main actions and the texts they show, what each way
// in and out does to their fields, and, against the real store and keyring, backing a key up,
// losing it, restoring it and signing with it again; moving to a new machine and starting a new key.
#include "features/key_dialogs/key_dialogs.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "dialog_driver.hpp"
#include "scripted_ports.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/ops/keys/key_backup_op.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
namespace kd = key_dialogs;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;
using testing::AppHarness;
using testing::ScriptedPicker;

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Every byte of a passphrase buffer is zero.
bool all_zero(SecretInput& secret) {
  // The scan runs to the full capacity rather than to the end of the text. A clear that only put a
  // terminator in the first byte would leave the old characters behind it, and this would catch
  // them.
  const char* d = secret.data();
  return std::all_of(d, d + SecretInput::capacity(), [](char c) { return c == 0; });
}

// ---- rules and texts

struct BackupCase {
  // Becomes the last part of the generated test name, so it must be unique in the list and hold
  // only letters, digits and underscores.
  const char* name;
  std::string passphrase;
  std::string confirmation;
  bool busy;
  bool enabled;
  // The exact hover text expected; nullopt means the row must offer none, which is not the same as
  // an empty text.
  std::optional<std::string> hover;
};

class BackupRow : public ::testing::TestWithParam<BackupCase> {};

TEST_P(BackupRow, EnablesSaveOnlyForALongEnoughMatchingPassphrase) {
  const BackupCase& c = GetParam();
  KeyDialogsState page;
  page.backup_passphrase.assign(c.passphrase);
  page.backup_passphrase_confirm.assign(c.confirmation);
  // The row is worked out from the page and the busy flag alone, so the rule can be checked
  // without drawing a frame or starting a job.
  const ActionRow row = kd::backup_actions(page, c.busy);
  EXPECT_EQ(row.main.label, "Save backup\u2026");
  EXPECT_EQ(row.secondary, "Not now");
  EXPECT_EQ(row.main.enabled, c.enabled);
  // For a backup, looking ready and being ready are the same thing. The new machine row further
  // down is the one where enabled and acts part ways.
  EXPECT_EQ(row.main.acts, c.enabled);
  EXPECT_TRUE(row.main.on_enter);
  EXPECT_EQ(row.main.hover, c.hover);
}

// Length is judged before the match: "abc" against "abd" breaks both rules and must show this
// text. The mismatch text appears only once the first field is long enough.
const std::string kShort = "Use at least 12 characters";
const std::string kMismatch = "Enter a matching passphrase first";

// The minimum is counted in characters, not bytes: eleven three-byte characters are 33 bytes and
// still too short, while twelve two-byte letters pass with 24. Nothing is trimmed or folded, so
// twelve blanks are a valid passphrase, and a different case or one trailing blank is a mismatch.
// A ready form that is held back only because an operation runs gets no hover text, since nothing
// in the fields needs correcting.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupRow,
    ::testing::Values(
        BackupCase{"empty", "", "", false, false, kShort},
        BackupCase{"eleven_characters", "abcdefghijk", "abcdefghijk", false, false, kShort},
        BackupCase{"twelve_characters", "abcdefghijkl", "abcdefghijkl", false, true, std::nullopt},
        BackupCase{"twelve_three_byte_characters", repeat("\u3042", 12), repeat("\u3042", 12), false, true,
                   std::nullopt},
        BackupCase{"eleven_three_byte_characters", repeat("\u3042", 11), repeat("\u3042", 11), false, false,
                   kShort},
        BackupCase{"twelve_accented_letters", repeat("\u00e9", 12), repeat("\u00e9", 12), false, true,
                   std::nullopt},
        BackupCase{"twelve_blanks", std::string(12, ' '), std::string(12, ' '), false, true, std::nullopt},
        BackupCase{"confirmation_differs_in_case", "Correct Horse!", "correct horse!", false, false,
                   kMismatch},
        BackupCase{"confirmation_has_a_trailing_blank", "correct horse", "correct horse ", false, false,
                   kMismatch},
        BackupCase{"short_and_different", "abc", "abd", false, false, kShort},
        BackupCase{"ready_while_busy", "abcdefghijkl", "abcdefghijkl", true, false, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(KeyDialogRows, RestoreNewKeyAndMoveFollowTheirRules) {
  struct Case {
    std::optional<fs::path> file;
    std::string passphrase;
    bool busy;
    bool enabled;
  };
  // Restoring needs a file and at least one character of passphrase, and a single blank counts.
  // The twelve-character minimum belongs to making a backup and must not be applied here. Being
  // busy disables the row even when both are present.
  const Case restore[] = {
      {std::nullopt, "secret", false, false}, {"/b/k.json", "", false, false},
      {"/b/k.json", " ", false, true},        {"/b/k.json", "x", false, true},
      {"/b/k.json", "x", true, false},        {"/b/", "x", false, true},  // no name to show, still chosen
  };
  for (const auto& c : restore) {
    KeyDialogsState page;
    page.restore_file = c.file;
    page.restore_passphrase.assign(c.passphrase);
    const ActionRow row = kd::restore_actions(page, c.busy);
    // Names the failing row in the test output, since all the rows share the same expectations
    // below.
    SCOPED_TRACE(c.file.value_or("(none)").string() + " / '" + c.passphrase + "'");
    EXPECT_EQ(row.main.enabled, c.enabled);
    // The reverse of the backup row: the hover text describes the action when it is available, and
    // a disabled Restore explains nothing.
    EXPECT_EQ(row.main.hover, c.enabled
                                  ? std::optional<std::string>("Puts this key back into this computer's "
                                                               "secure storage.")
                                  : std::nullopt);
    EXPECT_EQ(row.main.label, "Restore");
    EXPECT_EQ(row.secondary, "Cancel");
  }

  // A name counts only if something other than white space is in it, and white space includes the
  // ideographic space U+3000 as well as blanks and tabs. Outer blanks around a real name do no
  // harm.
  const std::pair<std::string, bool> credits[] = {
      {"", false}, {"   ", false}, {"\u3000\t", false}, {" Ada ", true}};
  for (const auto& [name, ready] : credits) {
    KeyDialogsState page;
    page.credit_name = name;
    EXPECT_EQ(kd::new_key_actions(page, false).main.enabled, ready) << "'" << name << "'";
    // Busy wins whatever the name is, so this holds for the ready name as well as for the blank
    // ones.
    EXPECT_FALSE(kd::new_key_actions(page, true).main.enabled);
  }

  // "Make the switch" looks ready even while an operation runs, but then does nothing, neither on a
  // click nor on Enter.
  for (bool busy : {false, true}) {
    const ActionRow row = kd::new_machine_actions(busy);
    // enabled is how the button looks and acts is whether pressing it does anything. Code that
    // handles a click or Enter has to go by acts, or a second operation could be asked for during
    // the first.
    EXPECT_TRUE(row.main.enabled);
    EXPECT_EQ(row.main.acts, !busy);
    EXPECT_TRUE(row.main.on_enter);
    EXPECT_EQ(row.main.hover, "Creates and authorizes a new signing key for this project.");
  }
}

TEST(KeyDialogTexts, NamesLabelsAndNumbers) {
  // A label of white space alone counts as no label at all. Any other label is kept untouched,
  // outer blanks included, unlike the credit name, which is trimmed before it is recorded.
  const std::pair<std::string, std::optional<std::string>> labels[] = {
      {"", std::nullopt},
      {"    ", std::nullopt},
      {"\u3000\t", std::nullopt},
      {"  Studio B  ", "  Studio B  "},  // as typed
  };
  for (const auto& [typed, label] : labels) EXPECT_EQ(kd::machine_label(typed), label) << "'" << typed << "'";

  // Letters are lowercased and digits kept, in other scripts too, and each other character becomes
  // one dash with no merging of runs. "Night Drive (Take 2)" gives "night-drive--take-2-", and the
  // suffix "-key-backup.json" adds its own dash, hence the two before "key". An em dash is three
  // bytes but still one dash. Slashes and dots go the same way, so a project name cannot put a
  // folder into the suggested file name.
  const std::pair<std::string, std::string> names[] = {
      {"Night Drive (Take 2)", "night-drive--take-2--key-backup.json"},
      {"\u00c9T\u00c9 \u00c0 PARIS", "\u00e9t\u00e9-\u00e0-paris-key-backup.json"},
      {"../../etc/passwd", "------etc-passwd-key-backup.json"},
      {"\u039c\u03a5\u03a3\u0399\u039a\u0397 \u0663",
       "\u03bc\u03c5\u03c3\u03b9\u03ba\u03b7-\u0663-key-backup.json"},
      {"Tape\u2014Room", "tape-room-key-backup.json"},
  };
  for (const auto& [display, file] : names) EXPECT_EQ(kd::backup_file_name(display), file) << display;

  EXPECT_EQ(kd::chosen_file_label(std::nullopt), "No file chosen");
  EXPECT_EQ(kd::chosen_file_label(fs::path("/home/ada/Desktop/song-key-backup.json")),
            "song-key-backup.json");
  // A path ending in a slash has an empty last component, so there is no name to show. The restore
  // row still treats such a path as chosen; only the label falls back.
  EXPECT_EQ(kd::chosen_file_label(fs::path("/home/ada/")), "No file chosen");
  // A file name need not be valid UTF-8. The stray byte 0xff is shown as the replacement character
  // U+FFFD, so the label itself stays valid text.
  EXPECT_EQ(kd::chosen_file_label(fs::path("/tmp/\xff.json")), "\ufffd.json");

  // Takes a zero-based index and shows it counted from one, padded to two digits: 0 gives "01" and
  // 2 gives "03".
  EXPECT_EQ(kd::point_number(0), "01");
  EXPECT_EQ(kd::point_number(2), "03");
}

// ---- ways in and out, with the pickers scripted

class KeyDialogFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialogs are expected to open their pickers in the Desktop folder of the home directory,
    // so the temporary home needs one.
    fs::create_directories(home.path() / "Desktop");
    app.ports.picker = &picker;
  }
  // The order of these members matters, as they are built from top to bottom. The temporary home
  // must exist before the two variables that point into it, those must be set before the app is
  // built, and the harness must come before the app it makes.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
  AppHarness h;
  GuiApp app = h.bare_app();
  ScriptedPicker picker;
};

TEST_F(KeyDialogFlow, CancellingTheSaveDialogKeepsTheBackupDialogAsItWas) {
  app.key_dialogs.backup_open = true;
  app.key_dialogs.backup_passphrase.assign("correct horse battery");
  app.key_dialogs.backup_passphrase_confirm.assign("correct horse battery");
  // An answer without a path plays the user cancelling the dialog. Answers are queued before the
  // call that asks for them.
  picker.answer(std::nullopt);
  EXPECT_FALSE(kd::start_backup(app.key_dialogs, app.jobs, app.registry, app.signing_parts(),
                                app.ports.picker, "/music/night", "Night Drive (Take 2)"));
  // Stops the test here if the picker was not asked, because the lines below index into its
  // records.
  ASSERT_EQ(picker.asked.size(), 1u);
  EXPECT_EQ(picker.kinds[0], ScriptedPicker::Kind::SaveFile);
  const PickRequest& asked = picker.asked[0];
  EXPECT_EQ(asked.title, "Choose where to save your key backup");
  EXPECT_EQ(asked.start_folder, home.path() / "Desktop");
  EXPECT_EQ(asked.default_name, "night-drive--take-2--key-backup.json");
  EXPECT_TRUE(asked.filters.empty());
  EXPECT_TRUE(app.key_dialogs.backup_open);
  // The texts must survive a cancel, so the fields may be cleared only once a destination is known
  // and the job has really started.
  EXPECT_EQ(app.key_dialogs.backup_passphrase.view(), "correct horse battery");
  EXPECT_EQ(app.key_dialogs.backup_passphrase_confirm.view(), "correct horse battery");
  EXPECT_FALSE(app.busy());

  // Not ready, or busy: the save dialog is not even shown.
  app.key_dialogs.backup_passphrase_confirm.assign("correct horse");
  EXPECT_FALSE(kd::start_backup(app.key_dialogs, app.jobs, app.registry, app.signing_parts(),
                                app.ports.picker, "/music/night", "Night Drive"));
  // Still the one request from before: the mismatch is found before the picker is reached, so no
  // answer had to be queued for this call.
  EXPECT_EQ(picker.asked.size(), 1u);
}

TEST_F(KeyDialogFlow, ChoosingABackupFileKeepsTheLastChoiceWhenCancelled) {
  picker.answer(home.path() / "Desktop" / "night-key-backup.json");
  // The second visit is cancelled. An empty answer must leave restore_file alone instead of being
  // stored over the earlier choice.
  picker.answer(std::nullopt);
  kd::choose_backup_file(app.key_dialogs, app.ports.picker);
  kd::choose_backup_file(app.key_dialogs, app.ports.picker);
  EXPECT_EQ(app.key_dialogs.restore_file, home.path() / "Desktop" / "night-key-backup.json");
  EXPECT_EQ(kd::chosen_file_label(app.key_dialogs.restore_file), "night-key-backup.json");
  ASSERT_EQ(picker.asked.size(), 2u);
  EXPECT_EQ(picker.kinds[0], ScriptedPicker::Kind::OpenFile);
  EXPECT_EQ(picker.asked[0].title, "Choose a key backup file");
  EXPECT_EQ(picker.asked[0].start_folder, home.path() / "Desktop");
  EXPECT_EQ(picker.asked[0].filters, (std::vector<FileFilter>{{"Key backup", {"json"}}}));
}

TEST_F(KeyDialogFlow, EveryWayOutClearsTheDialogsFields) {
  KeyDialogsState& page = app.key_dialogs;
  // All four dialogs are opened and filled at once, so that a field forgotten by its close
  // function is still set when the checks run.
  page.backup_open = page.move_machine_open = page.restore_open = page.new_key_open = true;
  page.backup_passphrase.assign("correct horse battery");
  page.backup_passphrase_confirm.assign("correct horse battery");
  page.machine_name = "Studio B";
  page.wipe_old_key = true;
  page.restore_file = "/b/k.json";
  page.restore_passphrase.assign("hunter2");
  page.credit_name = "Ada";

  kd::close_backup(page);
  kd::close_new_machine(page);
  kd::close_restore(page);
  kd::close_new_key(page);
  EXPECT_FALSE(page.backup_open || page.move_machine_open || page.restore_open || page.new_key_open);
  // Passphrases must be overwritten through their whole buffers. For the ordinary fields below it
  // is enough that they are empty or unset.
  EXPECT_TRUE(all_zero(page.backup_passphrase));
  EXPECT_TRUE(all_zero(page.backup_passphrase_confirm));
  EXPECT_TRUE(all_zero(page.restore_passphrase));
  EXPECT_TRUE(page.machine_name.empty());
  EXPECT_FALSE(page.wipe_old_key);
  EXPECT_FALSE(page.restore_file.has_value());
  EXPECT_TRUE(page.credit_name.empty());
}

// ---- the real store and keyring

class KeyDialogsForReal : public KeyDialogFlow {
 protected:
  void SetUp() override {
    // The base has to run first: it makes the Desktop folder and connects the scripted picker.
    KeyDialogFlow::SetUp();
    // canonical fails on a path that does not exist, so only the parent is resolved and the new
    // folder name is added afterwards.
    folder = fs::canonical(work.path()) / "night";
    fs::create_directories(folder);
    auto made =
        core::store::init_project(tamsel::testing::keyring(), folder, "Ada", "Night Drive (Take 2)", false);
    ASSERT_TRUE(made.ok()) << made.error().chain();
    contributor_id = made->contributor_id;
    write_file(folder / "night.rpp", "<REAPER_PROJECT 0.1>\n");
    settle(folder / "night.rpp");
    app.route = Route::session(folder.string());
  }
  void TearDown() override {
    if (auto project = core::store::open_project(folder); project.ok()) {
      // Goes through the manifest rather than the remembered contributor_id, because some tests
      // add a second contributor with a key of its own. The result is ignored, since a test may
      // already have deleted the key.
      for (const auto& c : project->manifest.contributors)
        (void)core::keystore::delete_key(tamsel::testing::keyring(), c.contributor_id);
    }
  }
  // Dated well in the past, so that a take need not wait for the file to settle.
  static void settle(const fs::path& file) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  // Asks about the key made in SetUp only. After a move to a new machine this can be false while
  // the new contributor's key is present.
  bool key_stored() const {
    return core::keystore::load_key(tamsel::testing::keyring(), contributor_id).ok();
  }

  tamsel::testing::ScopedTamselHome store;
  TempDir work;
  fs::path folder;
  std::string contributor_id;
};

TEST_F(KeyDialogsForReal, BackUpLoseRestoreAndSignAgain) {
  const fs::path backup = home.path() / "Desktop" / "night-drive--take-2--key-backup.json";
  app.key_dialogs.backup_open = true;
  app.key_dialogs.backup_passphrase.assign("  correct horse battery  ");  // blanks are part of it
  app.key_dialogs.backup_passphrase_confirm.assign("  correct horse battery  ");
  picker.answer(backup);
  ASSERT_TRUE(kd::start_backup(app.key_dialogs, app.jobs, app.registry, app.signing_parts(), app.ports.picker,
                               folder.string(), "Night Drive (Take 2)"));
  // The job is still pending here, yet the dialog is already closed and its buffers are zero. The
  // passphrase must therefore have been handed to the job before the fields were cleared; the
  // restore below, with the same text, shows that it arrived intact.
  EXPECT_EQ(app.jobs.pending, JobKind::BackUpKey);
  EXPECT_FALSE(app.key_dialogs.backup_open);
  EXPECT_TRUE(all_zero(app.key_dialogs.backup_passphrase));
  EXPECT_TRUE(all_zero(app.key_dialogs.backup_passphrase_confirm));
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_TRUE(app.jobs.outcome->ok) << app.jobs.outcome->text;
  EXPECT_EQ(app.jobs.outcome->detail, "Saved to " + backup.string() + ".");
  ASSERT_TRUE(fs::exists(backup));

  // The disk dies: the key is gone from this computer.
  ASSERT_TRUE(core::keystore::delete_key(tamsel::testing::keyring(), contributor_id).ok());
  // Without this check the restore at the end could pass simply because the key had never gone
  // away.
  ASSERT_FALSE(key_stored());

  // A wrong passphrase, and a backup of another session: the operation's text, nothing restored.
  const fs::path other = fs::canonical(work.path()) / "other";
  fs::create_directories(other);
  // A second project with its own contributor and key. Its backup is made by calling the operation
  // directly, as the dialog plays no part in this preparation.
  auto other_made = core::store::init_project(tamsel::testing::keyring(), other, "Bo", std::nullopt, false);
  ASSERT_TRUE(other_made.ok());
  const fs::path other_backup = work.path() / "other-key-backup.json";
  ASSERT_TRUE(ops::back_up_key(tamsel::testing::keyring(), other, other_backup,
                               core::SecretText("another passphrase"), [](const std::string&) {})
                  .ok());
  (void)core::keystore::delete_key(tamsel::testing::keyring(), other_made->contributor_id);
  struct Attempt {
    fs::path file;
    std::string passphrase;
    std::string says;
  };
  // The first attempt uses the right words without their outer blanks, so it fails if the
  // passphrase was really kept as typed. The second has the correct passphrase for its file, gets
  // past that check and is refused because the backup belongs to another project.
  const Attempt wrong[] = {
      {backup, "correct horse battery", "wrong passphrase, or the file is corrupted"},
      {other_backup, "another passphrase", "this backup is for a different project"},
  };
  for (const auto& a : wrong) {
    app.key_dialogs.restore_open = true;
    app.key_dialogs.restore_file = a.file;
    app.key_dialogs.restore_passphrase.assign(a.passphrase);
    // Starting succeeds even for an attempt that is bound to fail. The start function checks only
    // that the form is complete; the passphrase and the project are judged by the operation, whose
    // verdict arrives in the outcome.
    ASSERT_TRUE(
        kd::start_restore(app.key_dialogs, app.jobs, app.registry, app.signing_parts(), folder.string()));
    EXPECT_FALSE(app.key_dialogs.restore_open);
    EXPECT_FALSE(app.key_dialogs.restore_file.has_value());
    EXPECT_TRUE(all_zero(app.key_dialogs.restore_passphrase));
    ASSERT_TRUE(AppHarness::finish_job(app));
    ASSERT_TRUE(app.jobs.outcome.has_value());
    EXPECT_FALSE(app.jobs.outcome->ok);
    EXPECT_NE(app.jobs.outcome->text.find(a.says), std::string::npos) << app.jobs.outcome->text;
    EXPECT_TRUE(app.jobs.outcome_on_page) << "the dialog closed as it started: the page shows why";
    // The next frame finds the dialog closed: reopened, it starts without the old error.
    release_closed_dialogs(app);
    app.key_dialogs.restore_open = true;
    EXPECT_FALSE(dialog_error(app, JobDialog::Restore).has_value()) << "a new opening starts afresh";
    EXPECT_NE(app.jobs.outcome->text.find(a.says), std::string::npos) << "the page still says why";
    kd::close_restore(app.key_dialogs);
    EXPECT_FALSE(key_stored());
  }

  // The form has to be filled in again from nothing, because both starting and closing clear it.
  app.key_dialogs.restore_open = true;
  app.key_dialogs.restore_file = backup;
  app.key_dialogs.restore_passphrase.assign("  correct horse battery  ");
  ASSERT_TRUE(
      kd::start_restore(app.key_dialogs, app.jobs, app.registry, app.signing_parts(), folder.string()));
  EXPECT_EQ(app.jobs.pending, JobKind::RestoreKey);
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_TRUE(app.jobs.outcome->ok) << app.jobs.outcome->text;
  EXPECT_EQ(app.jobs.outcome->text, "Key restored. You can keep signing as before.");
  EXPECT_TRUE(key_stored());

  // The same key signs on, and the whole history verifies.
  const auto take = ops::sign_take(ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()},
                                   folder, {.notes = "after the restore"});
  ASSERT_TRUE(take.ok()) << take.error().chain();
  auto project = core::store::open_project(folder);
  ASSERT_TRUE(project.ok());
  // The take is the only entry: neither the backup nor any of the restores, refused or successful,
  // wrote to the history.
  ASSERT_EQ(project->entries.size(), 1u);
  // The restored key signs under the same contributor id as before, so no new identity was needed.
  EXPECT_EQ(project->entries[0].contributor_id, contributor_id);
  const core::ChainReport report =
      core::verify::verify_chain(project->manifest.contributors, project->entries);
  EXPECT_FALSE(report.issue.has_value()) << core::verify::report_text(report);
  EXPECT_EQ(report.entries_verified, 1u);
}

TEST_F(KeyDialogsForReal, ANewKeyIsRefusedWhileTheOldOneWorksAndRecordedOnceItIsGone) {
  // Reopens the project from disk on each call, so the count is what was really written and not an
  // earlier snapshot.
  const auto entries = [&] { return core::store::open_project(folder)->entries.size(); };
  app.key_dialogs.new_key_open = true;
  app.key_dialogs.credit_name = "  Ada Lovelace ";
  // The form is complete, so the job starts; it is the operation that finds the old key and
  // refuses.
  ASSERT_TRUE(
      kd::start_new_key(app.key_dialogs, app.jobs, app.registry, app.signing_parts(), folder.string()));
  EXPECT_FALSE(app.key_dialogs.new_key_open);
  EXPECT_TRUE(app.key_dialogs.credit_name.empty());
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_FALSE(app.jobs.outcome->ok);
  EXPECT_NE(app.jobs.outcome->text.find("a signing key is already available for this project"),
            std::string::npos)
      << app.jobs.outcome->text;
  // A refusal must leave the history untouched, not merely report an error.
  EXPECT_EQ(entries(), 0u);

  // With the old key gone, the same request that was refused above is now allowed.
  ASSERT_TRUE(core::keystore::delete_key(tamsel::testing::keyring(), contributor_id).ok());
  app.key_dialogs.new_key_open = true;
  app.key_dialogs.credit_name = "  Ada Lovelace ";
  ASSERT_TRUE(
      kd::start_new_key(app.key_dialogs, app.jobs, app.registry, app.signing_parts(), folder.string()));
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_TRUE(app.jobs.outcome->ok) << app.jobs.outcome->text;
  auto project = core::store::open_project(folder);
  ASSERT_TRUE(project.ok());
  ASSERT_EQ(project->entries.size(), 1u);
  EXPECT_EQ(project->entries[0].event_type, core::EventType::IdentityRecovery);
  // The name was typed as "  Ada Lovelace " and is recorded without its outer blanks. The new
  // identity is appended, so it is the last contributor.
  EXPECT_EQ(project->manifest.contributors.back().display_name, "Ada Lovelace");
}

TEST_F(KeyDialogsForReal, MovingToANewMachineHandsOverAndWipesTheOldKeyWhenAsked) {
  app.key_dialogs.move_machine_open = true;
  app.key_dialogs.machine_name = "  Studio B  ";
  app.key_dialogs.wipe_old_key = true;
  ASSERT_TRUE(kd::start_move_to_new_machine(app.key_dialogs, app.jobs, app.registry, app.signing_parts(),
                                            folder.string()));
  EXPECT_FALSE(app.key_dialogs.move_machine_open);
  EXPECT_TRUE(app.key_dialogs.machine_name.empty());
  EXPECT_FALSE(app.key_dialogs.wipe_old_key);
  EXPECT_EQ(app.jobs.pending, JobKind::MoveToNewMachine);
  // While it runs a second switch does nothing.
  app.key_dialogs.move_machine_open = true;
  EXPECT_FALSE(kd::start_move_to_new_machine(app.key_dialogs, app.jobs, app.registry, app.signing_parts(),
                                             folder.string()));
  // A refused start must not close the dialog, or the user would take it for a switch under way.
  EXPECT_TRUE(app.key_dialogs.move_machine_open);
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_TRUE(app.jobs.outcome->ok) << app.jobs.outcome->text;
  EXPECT_EQ(app.jobs.outcome->text, "Switched to a new signing device.");
  auto project = core::store::open_project(folder);
  ASSERT_TRUE(project.ok());
  // The old contributor stays in the manifest next to the new one, even though its key is wiped.
  // The check of the chain below is given this list of contributors.
  ASSERT_EQ(project->manifest.contributors.size(), 2u);
  EXPECT_EQ(project->manifest.contributors.back().device_label, "  Studio B  ");
  // Wiping applies to the old key alone: the next check finds the new contributor's key in the
  // same keyring.
  EXPECT_FALSE(key_stored());
  EXPECT_TRUE(core::keystore::load_key(tamsel::testing::keyring(),
                                       project->manifest.contributors.back().contributor_id)
                  .ok());
  const core::ChainReport report =
      core::verify::verify_chain(project->manifest.contributors, project->entries);
  EXPECT_FALSE(report.issue.has_value()) << core::verify::report_text(report);
}

// ---- the dialogs drawn headless

class KeyDialogViews : public KeyDialogFlow {
 protected:
  void SetUp() override {
    KeyDialogFlow::SetUp();
    app.route = Route::session("/music/night");
  }
  // Built on the base fixture's app before SetUp runs, so the route is set by the time a test
  // draws its first frame.
  testing::DialogDriver ui{app};
};

// The toolkit's edit state of the text being edited: every byte of its buffers.
bool edit_state_is_clear() {
  // This is the toolkit's internal state, reached through its current context, so the member names
  // here depend on the version in use and must be checked when the toolkit is updated.
  const ImGuiInputTextState& s = GImGui->InputTextState;
  auto zero = [](const auto& v) {
    const auto* b = reinterpret_cast<const unsigned char*>(v.Data);
    // Scans the capacity instead of the size, because shrinking an ImVector leaves the old
    // elements in memory. Capacity counts elements, so it is multiplied by their size; TextW holds
    // wide characters of more than one byte. A vector that never allocated has null data and
    // counts as clear.
    return v.Data == nullptr || std::all_of(b, b + static_cast<std::size_t>(v.Capacity) * sizeof(*v.Data),
                                            [](unsigned char c) { return c == 0; });
  };
  // The undo record keeps characters that were typed or deleted, so clearing the text buffers
  // alone would still leave parts of a passphrase here.
  const auto* undo = reinterpret_cast<const unsigned char*>(&s.Stb.undostate);
  return zero(s.TextW) && zero(s.TextA) && zero(s.InitialTextA) &&
         std::all_of(undo, undo + sizeof s.Stb.undostate, [](unsigned char c) { return c == 0; });
}

TEST_F(KeyDialogViews, APassphraseTypedInLeavesNoCopyOnceTheDialogCloses) {
  app.key_dialogs.backup_open = true;
  ui.frame();
  ui.tap(testing::kTab);  // into the passphrase field
  ui.type("correct horse");
  ui.type(" battery");
  ui.tap(testing::kTab);  // on to the confirmation
  ui.type("correct horse battery");
  EXPECT_EQ(app.key_dialogs.backup_passphrase.view(), "correct horse battery");
  EXPECT_EQ(app.key_dialogs.backup_passphrase_confirm.view(), "correct horse battery");
  EXPECT_TRUE(kd::backup_actions(app.key_dialogs, false).main.enabled);
  // Also proves that the helper can see typed text; otherwise the same check after closing would
  // mean nothing.
  EXPECT_FALSE(edit_state_is_clear()) << "the confirmation is being edited";

  ui.tap(testing::kEscape);  // the field lets go of the text; a second Escape closes the dialog
  ui.tap(testing::kEscape);
  EXPECT_FALSE(app.key_dialogs.backup_open);
  EXPECT_TRUE(all_zero(app.key_dialogs.backup_passphrase));
  EXPECT_TRUE(all_zero(app.key_dialogs.backup_passphrase_confirm));
  EXPECT_TRUE(edit_state_is_clear());
  // Typed characters pass through this queue before a field receives them. Emptying it only resets
  // its size, so the whole capacity is examined here as well.
  const ImVector<ImWchar>& queue = ImGui::GetIO().InputQueueCharacters;
  EXPECT_TRUE(std::all_of(queue.Data, queue.Data + queue.Capacity, [](ImWchar c) { return c == 0; }));
}

TEST_F(KeyDialogViews, EnterAsksWhereToSaveTheBackupLikeAClick) {
  app.key_dialogs.backup_open = true;
  ui.frame();
  ui.tap(testing::kTab);
  ui.type("correct horse battery");
  ui.tap(testing::kTab);
  ui.type("correct horse battery");
  picker.answer(std::nullopt);
  ui.tap(testing::kEnter);
  ASSERT_EQ(picker.asked.size(), 1u);
  EXPECT_TRUE(app.key_dialogs.backup_open) << "cancelled: the dialog stays with its texts";
  EXPECT_EQ(app.key_dialogs.backup_passphrase.view(), "correct horse battery");

  // Each opening of the picker uses up one answer, so the click needs its own. The count then
  // reaches two, one for Enter and one for the click.
  picker.answer(std::nullopt);
  ui.click_main("dialog.backup", "Save backup\u2026");
  EXPECT_EQ(picker.asked.size(), 2u);
}

TEST_F(KeyDialogViews, EnterMakesTheSwitchLikeAClickButNotWhileAnOperationRuns) {
  app.key_dialogs.move_machine_open = true;
  ui.frame();
  ui.tap(testing::kTab);
  ui.type("Studio B");
  {
    // Occupies the app with another operation for the length of this block, so that Enter meets a
    // busy app at a known moment.
    testing::HeldJob held(app, JobKind::CheckHistory);
    ASSERT_TRUE(held.started());
    ui.tap(testing::kEnter);
    EXPECT_TRUE(app.key_dialogs.move_machine_open) << "nothing starts while another operation runs";
    EXPECT_EQ(app.key_dialogs.machine_name, "Studio B");
    ASSERT_TRUE(held.finish());
  }
  // Makes sure no failure is left over from the held operation, so that the failed outcome at the
  // end can only come from the switch.
  ASSERT_TRUE(!app.jobs.outcome || app.jobs.outcome->ok) << "the held operation ended well";

  ui.tap(testing::kEnter);
  EXPECT_FALSE(app.key_dialogs.move_machine_open);
  // Running, or already ended: it can end between the key's two frames, and the second takes its
  // outcome in. The held operation ended well; this one fails.
  EXPECT_TRUE(app.jobs.pending == JobKind::MoveToNewMachine || app.jobs.pending == JobKind::None);
  ASSERT_TRUE(AppHarness::finish_job(app));  // not a session: the operation says so
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_FALSE(app.jobs.outcome->ok);
}

TEST_F(KeyDialogViews, EnterStartsANewKeyOnlyOnceANameIsThere) {
  app.key_dialogs.new_key_open = true;
  ui.frame();
  // Enter with an empty name: the row is disabled, so the dialog must neither close nor start
  // anything.
  ui.tap(testing::kEnter);
  EXPECT_TRUE(app.key_dialogs.new_key_open);
  ui.tap(testing::kTab);
  ui.type("   ");
  ui.tap(testing::kEnter);
  EXPECT_TRUE(app.key_dialogs.new_key_open) << "blanks are no name";
  EXPECT_FALSE(app.busy());
  ui.tap(testing::kTab);
  ui.type(" Ada ");
  ui.tap(testing::kEnter);
  EXPECT_FALSE(app.key_dialogs.new_key_open);
  EXPECT_EQ(app.jobs.pending, JobKind::StartNewKey);
  // Lets the job end before the fixture is torn down. Its result is not checked, as this test is
  // only about when Enter starts it.
  ASSERT_TRUE(AppHarness::finish_job(app));
}

}  // namespace
}  // namespace tamsel::gui

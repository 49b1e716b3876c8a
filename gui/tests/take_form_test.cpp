// The take form: which audio counts as new since the last take (a folder with set times), the
// description's rules, the click that signs at once or asks about audio first, the audio choice's
// answers, automatic watching, and the identity card's buttons, against a real store and keyring.
#include "features/session_page/take_form.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "features/audio_choice/audio_choice.hpp"
#include "features/session_page/session_page.hpp"
#include "gui_fixture.hpp"
#include "session_fixture.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/opened_session.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui::session_page {
namespace {

namespace fs = std::filesystem;
namespace timestamp = core::timestamp;
using gui::testing::AppHarness;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// utimensat takes the access time first and the modification time second, so both get the same
// instant. The fatal assertion needs a void return type and leaves only this helper: a failed call
// marks the test failed, but the caller goes on.
void set_mtime(const fs::path& file, timestamp::Instant t) {
  const struct timespec times[2] = {{t.seconds, static_cast<long>(t.nanos)},
                                    {t.seconds, static_cast<long>(t.nanos)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Adds through one count of nanoseconds, so a carry or borrow between the two fields takes care of
// itself: 1781708400 s and 250'000'000 ns less 60'000 ms gives 1781708340 s with the same nanos.
// The sum must not fall before the epoch, where the remainder would turn negative and the cast
// would wrap. The result has offset 0.
timestamp::Instant plus_ms(timestamp::Instant t, std::int64_t ms) {
  std::int64_t ns = t.seconds * 1'000'000'000LL + t.nanos + ms * 1'000'000LL;
  return {ns / 1'000'000'000LL, static_cast<std::uint32_t>(ns % 1'000'000'000LL), 0};
}

// Each row differs from an offered one in a single respect where possible: its time, its folder,
// its depth or its extension.
TEST(NewAudio, OnlyAudioSavedAfterTheLastTakeInTheFolderAndItsBounceFolders) {
  TempDir dir;
  const fs::path f = dir.path();
  // The quarter second matters: after-take.aif is saved 1 ms later, within the same second, so a
  // comparison of whole seconds would miss it.
  const timestamp::Instant take{1781708400, 250'000'000, 0};
  struct File {
    const char* path;
    std::int64_t after_ms;  // modified this long after the take
    bool offered;
  };
  // Case is ignored in extensions and folder names, but a folder name must match whole: "Bounce"
  // and "my bounces" do not pass for "Bounces". Bounce folders are searched one level down only,
  // so Bounces/stems/deep.wav is left out. A file named just ".wav" has no extension by the rules
  // of std::filesystem.
  const File files[] = {
      {"mix.WAV", 60'000, true},
      {"Bounces/take.wav", 60'000, true},
      {"STEMS/bass.flac", 60'000, true},
      {"Exported Audio/final.mp3", 60'000, true},
      {"Renders/x.ogg", 60'000, true},
      {"after-take.aif", 1, true},
      {"at-take.wav", 0, false},
      {"old.aiff", -60'000, false},
      {"Bounce/nope.wav", 60'000, false},
      {"my bounces/nope.wav", 60'000, false},
      {"Bounces/stems/deep.wav", 60'000, false},
      {"Project/stems/deep.wav", 60'000, false},
      {".wav", 60'000, false},
      {"mix.mid", 60'000, false},
      {"notes.txt", 60'000, false},
      {"song.rpp", 60'000, false},
  };
  for (const auto& file : files) {
    // The time is set after the write, since writing would move it to the present.
    write_file(f / file.path, "RIFF");
    set_mtime(f / file.path, plus_ms(take, file.after_ms));
  }
  fs::create_directories(f / "folder.wav");  // a folder is never a file to sign
  // A link counts by what it leads to: linked.m4a reaches a file saved 60 s after the take and is
  // offered under the link's own name. The target of broken.wav never exists, and that link must
  // be passed over without an error.
  fs::create_symlink(f / "Bounces" / "take.wav", f / "linked.m4a");
  fs::create_symlink(f / "gone.wav", f / "broken.wav");

  std::vector<fs::path> want;
  for (const auto& file : files) {
    if (file.offered) want.push_back(f / file.path);
  }
  want.push_back(f / "linked.m4a");
  // The comparison below is order-sensitive, so it also pins that the search returns its files
  // sorted as fs::path orders them.
  std::sort(want.begin(), want.end());
  const auto found = find_new_audio(f, take);
  EXPECT_EQ(found, want);
  // Component by component, upper case first: the bounce folders before the files beside them.
  ASSERT_EQ(found.size(), 7u);
  // "B" sorts before the lower-case "a" of after-take.aif, and "mix.WAV" comes after "linked.m4a".
  EXPECT_EQ(found.front(), f / "Bounces" / "take.wav");
  EXPECT_EQ(found.back(), f / "mix.WAV");

  // With no take yet, every audio file there counts.
  const auto all = find_new_audio(f, std::nullopt);
  // The seven from before, plus at-take.wav and old.aiff, which only their times had ruled out.
  EXPECT_EQ(all.size(), 9u);
  // A folder that cannot be found gives an empty list, not an exception.
  EXPECT_TRUE(find_new_audio(f / "no such folder", std::nullopt).empty());
}

// The ledger runs from oldest to newest, and the config change at its end must not hide the bounce
// before it.
TEST(NewAudio, TheLastTakeIsTheNewestTakeNotTheNewestEntry) {
  std::vector<core::LedgerEntry> entries(3);
  entries[0].event_type = core::EventType::SessionSave;
  entries[0].timestamp_local = "2026-06-17T10:00:00+02:00";
  entries[1].event_type = core::EventType::BounceExport;
  entries[1].timestamp_local = "2026-06-17T11:00:00.5+02:00";
  entries[2].event_type = core::EventType::ConfigChange;
  entries[2].timestamp_local = "2026-06-17T12:00:00+02:00";
  // 11:00:00.5 at +02:00 is 09:00:00.5 UTC. Seconds and nanos are checked apart, so neither the
  // offset nor the fraction can get lost unseen.
  EXPECT_EQ(last_take_time(entries)->seconds,
            core::timestamp::parse_rfc3339("2026-06-17T09:00:00Z")->seconds);
  EXPECT_EQ(last_take_time(entries)->nanos, 500'000'000u);
  // The search does not fall back to the 10:00 entry: an unreadable time gives no time at all,
  // which find_new_audio takes as "no take yet" and so counts every audio file.
  entries[1].timestamp_local = "not a time";
  EXPECT_FALSE(last_take_time(entries).has_value()) << "the newest take's time does not read";
  entries.resize(0);
  EXPECT_FALSE(last_take_time(entries).has_value());
}

TEST(TakeDescription, BlankIsNoneAndAnythingElseIsKeptAsTyped) {
  EXPECT_EQ(description_of(""), std::nullopt);
  // Blank covers Unicode spaces too, here a no-break space and an em space, not only the ASCII
  // ones.
  EXPECT_EQ(description_of(" \t\u00a0\u2003 "), std::nullopt);
  // Spaces around real text survive, since blankness decides only whether there is a description
  // and nothing is trimmed.
  EXPECT_EQ(description_of("  verse idea "), std::optional<std::string>("  verse idea "));
  EXPECT_EQ(sign_button_label(JobKind::SignTake), "Signing");
  // Another kind of job running leaves the label alone; only signing a take changes it.
  EXPECT_EQ(sign_button_label(JobKind::Rename), "Sign this take");
  EXPECT_EQ(sign_button_label(JobKind::None), "Sign this take");
}

TEST(AudioChoice, TheButtonCountsTheTickedFilesOnly) {
  AudioChoiceState choice;
  choice.new_audio = {"/m/a.wav", "/m/b.wav", "/m/c.wav"};
  struct Case {
    std::vector<bool> ticked;
    std::string label;
    std::size_t rows;
  };
  // The flags are matched to files by position and may differ from them in number. Two flags for
  // three files give two rows and a count of at most 2; a fourth flag has no file and adds
  // nothing, so the label stops at 3.
  const Case cases[] = {
      {{false, false, false}, "Sign this take", 3},
      {{true, false, false}, "Sign this take + 1 audio file", 3},
      {{true, false, true}, "Sign this take + 2 audio files", 3},
      {{true, true}, "Sign this take + 2 audio files", 2},  // a file without a flag is not shown
      {{true, true, true, true}, "Sign this take + 3 audio files", 3},
  };
  for (const auto& c : cases) {
    choice.new_audio_selected = c.ticked;
    EXPECT_EQ(audio_choice::sign_label(audio_choice::included(choice)), c.label);
    EXPECT_EQ(audio_choice::rows(choice, "/m").size(), c.rows);
  }
}

// A session with a project file, opened on its page.
class Form : public ::testing::Test {
 protected:
  // The project is created on disk before it is shown, with its signing key in the shared test
  // keyring. Its ledger starts empty, so the tests can count entries from zero.
  void SetUp() override {
    folder_ = music_.path() / "Demo";
    gui::testing::write_aged(folder_ / "song.rpp", "<REAPER_PROJECT>");
    auto made =
        core::store::init_project(tamsel::testing::keyring(), folder_, "Ada", std::string("Demo"), false);
    ASSERT_TRUE(made.ok()) << made.error().chain();
    reopen();
  }
  // The keyring is shared beyond this fixture, so a project's keys are removed after each test.
  void TearDown() override { gui::testing::forget_keys(folder_); }
  // Reads the project from disk again, so that the page shows the entries and settings written
  // since it was last opened.
  void reopen() { show_opened_project(app_, folder_.string(), core::store::open_project(folder_).value()); }
  // Reads the stored ledger, not the page's copy, so a test sees what was really written. Call it
  // only once an entry exists, as back() on an empty ledger is undefined. The entry is returned by
  // value because the opened project is a temporary.
  core::LedgerEntry last_entry() const { return core::store::open_project(folder_)->entries.back(); }
  std::size_t entries() const { return core::store::open_project(folder_)->entries.size(); }

  // Declaration order counts: app_ is built from h_, so the harness must come first. Destruction
  // runs backwards, so the application goes before the temporary folder it has open.
  AppHarness h_;
  TempDir music_;
  fs::path folder_;
  GuiApp app_ = h_.bare_app();
};

TEST_F(Form, WithoutNewAudioTheTakeStartsAtOnceAndItsDescriptionStaysUntilItIsSigned) {
  // An old outcome is planted so that the start of the take can be seen to clear it.
  app_.jobs.outcome = Outcome{"earlier", true, {}};
  app_.page.take_description = "  verse idea ";
  ASSERT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder_.string()),
      SignClick::Started);
  EXPECT_EQ(app_.jobs.pending, JobKind::SignTake);
  EXPECT_FALSE(app_.jobs.outcome.has_value());
  EXPECT_TRUE(app_.jobs.outcome_on_page);
  EXPECT_EQ(app_.page.take_description, "  verse idea ") << "kept while the take is being signed";
  // The refusal comes from the job still pending, since nothing else has changed since the first
  // click.
  EXPECT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder_.string()),
      SignClick::Refused)
      << "one operation at a time";
  ASSERT_TRUE(AppHarness::finish_job(app_));
  ASSERT_TRUE(app_.jobs.outcome && app_.jobs.outcome->ok)
      << (app_.jobs.outcome ? app_.jobs.outcome->text : "");
  // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
  // the text is left open.
  EXPECT_EQ(app_.jobs.outcome->text.rfind("Saved and signed as ledger entry ", 0), 0u);
  EXPECT_EQ(app_.jobs.finished, JobKind::SignTake);
  EXPECT_EQ(app_.page.take_description, "") << "signed: the next take starts empty";
  EXPECT_EQ(last_entry().event_type, core::EventType::ManualCheckpoint);
  // The spaces around the text reach the ledger as well, so the record holds exactly what was
  // typed.
  EXPECT_EQ(last_entry().notes, std::optional<std::string>("  verse idea "));

  // A blank description records none.
  reopen();
  app_.page.take_description = "   ";
  ASSERT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder_.string()),
      SignClick::Started);
  ASSERT_TRUE(AppHarness::finish_job(app_));
  // The blank description did not stop the take: it adds a second entry, just without notes.
  EXPECT_EQ(entries(), 2u);
  EXPECT_FALSE(last_entry().notes.has_value());
}

TEST_F(Form, ATakeThatFailsKeepsItsDescriptionToTryAgain) {
  // With the key gone the click still starts, because the missing key comes to light only when the
  // job runs. That makes this a failure after the start, not a refusal.
  gui::testing::forget_keys(folder_);
  app_.page.take_description = "the good one";
  ASSERT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder_.string()),
      SignClick::Started);
  ASSERT_TRUE(AppHarness::finish_job(app_));
  ASSERT_TRUE(app_.jobs.outcome.has_value());
  EXPECT_FALSE(app_.jobs.outcome->ok);
  EXPECT_EQ(app_.page.take_description, "the good one");
  // A failed take leaves the ledger as it was, so trying again cannot leave two entries for one
  // take.
  EXPECT_EQ(entries(), 0u);
}

// Each application object signs through the credential store its ports give and appends through
// a ledger cache of its own. One given no store finds no key, although the keyring holds it: nothing
// sets a store up behind its back.
TEST_F(Form, EachApplicationSignsThroughItsOwnStoreAndLedgerCache) {
  GuiApp without_store = h_.bare_app();
  // Only this application's port is emptied. app_ comes from the same harness and keeps its store,
  // which the second half of the test relies on.
  without_store.ports.credentials.reset();
  show_opened_project(without_store, folder_.string(), core::store::open_project(folder_).value());
  ASSERT_EQ(click_sign_take(without_store.page, without_store.audio_choice, shown_session(without_store),
                            take_start(without_store), folder_.string()),
            SignClick::Started);
  ASSERT_TRUE(AppHarness::finish_job(without_store));
  ASSERT_TRUE(without_store.jobs.outcome.has_value());
  EXPECT_FALSE(without_store.jobs.outcome->ok);
  EXPECT_NE(without_store.jobs.outcome->text.find("no signing key found in OS secure storage"),
            std::string::npos)
      << without_store.jobs.outcome->text;
  EXPECT_EQ(entries(), 0u);
  const std::string contributor =
      core::store::open_project(folder_)->manifest.contributors.at(0).contributor_id;
  // credentials() can be dereferenced even without a store; it is the lookup through it that
  // fails, with the reason in its error chain.
  auto refused = core::keystore::load_key(*without_store.credentials(), contributor);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(),
            "failed to access OS secure storage: No default store has been set, so cannot search or create "
            "entries");
  // The control: the same contributor's key is present in the keyring, so the failure above comes
  // from the missing store and not from a missing key.
  EXPECT_TRUE(core::keystore::load_key(tamsel::testing::keyring(), contributor).ok());

  // The application given the store signs; only its own cache knows the ledger it appended to.
  ASSERT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder_.string()),
      SignClick::Started);
  ASSERT_TRUE(AppHarness::finish_job(app_));
  ASSERT_TRUE(app_.jobs.outcome && app_.jobs.outcome->ok)
      << (app_.jobs.outcome ? app_.jobs.outcome->text : "");
  // One entry, not two, which also shows that the refused take appended nothing.
  EXPECT_EQ(entries(), 1u);
  const fs::path ledger = core::store::open_project(folder_)->paths.ledger_path;
  EXPECT_TRUE(app_.known_ledgers->knows(ledger));
  EXPECT_FALSE(without_store.known_ledgers->knows(ledger));
}

TEST_F(Form, NewAudioAsksFirstAndTheChoiceDecidesWhatIsSigned) {
  // This first take gives the audio below a time to be newer than.
  ASSERT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder_.string()),
      SignClick::Started);
  ASSERT_TRUE(AppHarness::finish_job(app_));
  reopen();
  // Bounced after that take.
  write_file(folder_ / "Bounces" / "mix.wav", "RIFF mix");
  write_file(folder_ / "vox.wav", "RIFF vox");
  const auto taken = *last_take_time(core::store::open_project(folder_)->entries);
  // Set from the ledger's own time, not left to when the writes happened, so both files are newer
  // than the take by a known 5 ms.
  set_mtime(folder_ / "Bounces" / "mix.wav", plus_ms(taken, 5));
  set_mtime(folder_ / "vox.wav", plus_ms(taken, 5));

  app_.page.take_description = "with vocals";
  ASSERT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder_.string()),
      SignClick::AskedAboutAudio);
  EXPECT_FALSE(app_.busy()) << "nothing is signed before the choice";
  EXPECT_TRUE(app_.audio_choice.new_audio_open);
  EXPECT_EQ(app_.audio_choice.new_audio,
            (std::vector<fs::path>{folder_ / "Bounces" / "mix.wav", folder_ / "vox.wav"}));
  // Every file found starts ticked, so signing without touching the list includes them all.
  EXPECT_EQ(app_.audio_choice.new_audio_selected, (std::vector<bool>{true, true}));
  // The dialog holds its own copy of the description, and that is what lets it be cancelled
  // without changing the field on the page.
  EXPECT_EQ(app_.audio_choice.held_description, std::optional<std::string>("with vocals"));
  EXPECT_EQ(audio_choice::sign_label(audio_choice::included(app_.audio_choice)),
            "Sign this take + 2 audio files");

  // Closed without signing: the dialog forgets everything it held, the field keeps its text.
  audio_choice::cancel(app_.audio_choice);
  EXPECT_FALSE(app_.audio_choice.new_audio_open);
  EXPECT_TRUE(app_.audio_choice.new_audio.empty() && app_.audio_choice.new_audio_selected.empty());
  EXPECT_FALSE(app_.audio_choice.held_description.has_value());
  EXPECT_EQ(app_.page.take_description, "with vocals");

  // Asked again, vox left out.
  ASSERT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder_.string()),
      SignClick::AskedAboutAudio);
  // Index 1 is vox.wav, because the list is sorted and the "Bounces" folder comes before it.
  app_.audio_choice.new_audio_selected[1] = false;
  // The session page hands the dialog its start of the take.
  const audio_choice::StartTake start_take = [&](ops::TakeInputs take) {
    return start_sign_take(app_.page, shown_session(app_), take_start(app_), folder_.string(),
                           std::move(take));
  };
  // Signing hands the ticked files and the held description to start_take, then closes and empties
  // the dialog without waiting for the job to end.
  ASSERT_TRUE(audio_choice::sign(app_.audio_choice, app_.jobs, start_take));
  EXPECT_EQ(app_.jobs.pending, JobKind::SignTake);
  EXPECT_FALSE(app_.audio_choice.new_audio_open);
  EXPECT_TRUE(app_.audio_choice.new_audio.empty());
  EXPECT_FALSE(app_.audio_choice.held_description.has_value());
  EXPECT_FALSE(audio_choice::sign(app_.audio_choice, app_.jobs, start_take))
      << "not while the take is being signed";
  ASSERT_TRUE(AppHarness::finish_job(app_));
  ASSERT_TRUE(app_.jobs.outcome && app_.jobs.outcome->ok) << app_.jobs.outcome->text;
  const core::LedgerEntry e = last_entry();
  // The project file comes first, then the one ticked audio file, both as paths relative to the
  // session folder. A third reference would mean that vox.wav was signed despite its cleared tick.
  ASSERT_EQ(e.content_refs.size(), 2u);
  EXPECT_EQ(e.content_refs[0].storage.local_path, "song.rpp");
  EXPECT_EQ(e.content_refs[1].storage.local_path, "Bounces/mix.wav");
  EXPECT_EQ(e.notes, std::optional<std::string>("with vocals"));
  EXPECT_EQ(app_.page.take_description, "");
}

TEST_F(Form, TheWatchSwitchSavesTheModeAndTheApplicationsInterval) {
  // "hybrid" is a mode the switch itself never writes here, but it must still read as watching.
  // The change goes straight to the stored config, so the page has to be reopened to see it.
  ASSERT_TRUE(
      core::store::update_config(core::store::open_project(folder_)->paths, [](core::ProjectConfig& c) {
        c.checkpoint_policy.mode = "hybrid";
        return Status{};
      }).ok());
  reopen();
  EXPECT_TRUE(watching_automatically(app_.opened_project()->config));

  // interval is the application's default before the switch is pressed; collapse is what the
  // project's config must hold afterwards.
  struct Step {
    bool on;
    std::optional<std::uint32_t> interval;
    std::string mode;
    std::optional<std::uint32_t> collapse;
    std::string outcome;
  };
  // The steps build on each other. Turning off never touches the stored interval: it stays unset
  // in step one although the default is 1440, and stays 1440 in step three although the default is
  // gone. Turning on copies the default, so the last step clears the 1440 from step two.
  const Step steps[] = {
      {false, 1440, "manual", std::nullopt, "Automatic watching turned off for this folder."},
      {true, 1440, "event_triggered", 1440, "This folder will be watched automatically."},
      {false, std::nullopt, "manual", 1440, "Automatic watching turned off for this folder."},
      {true, std::nullopt, "event_triggered", std::nullopt, "This folder will be watched automatically."},
  };
  for (const auto& s : steps) {
    app_.config.default_checkpoint_interval_minutes = s.interval;
    ASSERT_TRUE(set_watching(app_.jobs, app_.registry, app_.config.default_checkpoint_interval_minutes,
                             folder_.string(), s.on));
    EXPECT_EQ(app_.jobs.pending, JobKind::SetAutoWatch);
    ASSERT_TRUE(AppHarness::finish_job(app_));
    EXPECT_EQ(app_.jobs.outcome, (Outcome{s.outcome, true, {}}));
    // Read back from disk, so the check covers what was saved and not only what the application
    // holds.
    const auto config = core::store::open_project(folder_)->config;
    EXPECT_EQ(config.checkpoint_policy.mode, s.mode);
    EXPECT_EQ(config.checkpoint_policy.collapse_window_minutes, s.collapse);
    EXPECT_EQ(watching_automatically(config), s.on);
  }
}

TEST_F(Form, TheIdentityCardOpensItsDialogsAndStartsTheStorageCheck) {
  auto labels = [](const std::vector<IdentityButton>& buttons) {
    std::vector<std::string_view> out;
    for (const auto& b : buttons) out.push_back(b.label);
    return out;
  };
  const std::vector<std::string_view> four{"Storage & retention", "New machine", "I lost my key",
                                           "Back up my key"};
  std::vector<std::string_view> five = four;
  five.push_back("Restore from backup");
  EXPECT_EQ(labels(identity_buttons(std::nullopt)), four) << "not before the key check has answered";
  EXPECT_EQ(labels(identity_buttons(true)), four);
  // Restoring is offered only when the check has answered that the key is missing. No answer yet
  // is treated like a key that is there.
  EXPECT_EQ(labels(identity_buttons(false)), five);

  // A pointer to member names the flag each action must set, so one loop can check all four.
  struct Case {
    IdentityAction action;
    bool KeyDialogsState::*flag;
  };
  const Case cases[] = {{IdentityAction::NewMachine, &KeyDialogsState::move_machine_open},
                        {IdentityAction::LostKey, &KeyDialogsState::new_key_open},
                        {IdentityAction::BackUp, &KeyDialogsState::backup_open},
                        {IdentityAction::Restore, &KeyDialogsState::restore_open}};
  for (const auto& c : cases) {
    // Cleared on each round, so a flag found set can come only from this press and not from an
    // earlier one.
    app_.key_dialogs = KeyDialogsState{};
    app_.key_dialogs.machine_name = "kept";
    press_identity_button(app_.key_dialogs, app_.storage_dialogs, app_.jobs, app_.registry, folder_.string(),
                          c.action);
    EXPECT_TRUE(app_.key_dialogs.*c.flag);
    EXPECT_EQ(app_.key_dialogs.machine_name, "kept") << "the dialogs' fields are left as they are";
    // These four only open a dialog and leave the job slot free, unlike the storage button below.
    EXPECT_FALSE(app_.busy());
  }
  app_.jobs.outcome = Outcome{"earlier", true, {}};
  // This button does two things: it opens the dialog and starts a job, which clears the earlier
  // outcome as starting a take does.
  press_identity_button(app_.key_dialogs, app_.storage_dialogs, app_.jobs, app_.registry, folder_.string(),
                        IdentityAction::Storage);
  EXPECT_TRUE(app_.storage_dialogs.storage_open) << "open at once, before the check answers";
  EXPECT_EQ(app_.jobs.pending, JobKind::CheckStorage);
  EXPECT_FALSE(app_.jobs.outcome.has_value());
  EXPECT_TRUE(app_.jobs.outcome_on_page);
  ASSERT_TRUE(AppHarness::finish_job(app_));
  // The scan is empty until the job has finished, so the open dialog must cope with having no
  // result.
  ASSERT_TRUE(app_.storage_dialogs.storage_scan.has_value());
}

}  // namespace
}  // namespace tamsel::gui::session_page

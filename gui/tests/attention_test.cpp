// The overview's pass over real store files: every attention rule at its boundaries, the month's
// figures and storage sums, the listing order, and the scan beside the tracked folders.
#include "features/overview/attention.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "features/overview/found_folders.hpp"
#include "gui_fixture.hpp"
#include "studio_fixture.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui::overview {
namespace {

namespace fs = std::filesystem;
using core::EventType;
using testing::at;
using testing::Studio;
using testing::StudioSession;

// Now, in every test: 2026-06-17T16:00:00Z.
constexpr const char* kRecent = "2026-06-16T16:00:00+00:00";

// Each test gets its own registry and temp folder. The studio is built from the path of `music`,
// so `music` must stay declared before it: members are constructed in this order and destroyed in
// reverse.
class Attention : public ::testing::Test {
 protected:
  testing::AppHarness h;
  tamsel::testing::TempDir music;
  Studio studio{music.path()};
};

// One expected item. The suffix is compared apart from the session's name, because an item carries
// the two in separate fields.
struct Want {
  AttentionKind kind;
  std::string title_suffix;
  std::string age;
  std::string detail;  // checked when not empty
};

// Each case registers a single session, shapes its files through `setup`, then runs the whole pass
// and compares the full list of items. A rule that fires when it shouldn't therefore fails the
// case just as a missing one does.
TEST_F(Attention, EveryRuleAtItsBoundaries) {
  struct Case {
    const char* what;
    std::string registered_at;
    // May be null: the session then stays as registered, with no takes.
    std::function<void(Studio&, const StudioSession&)> setup;
    std::vector<Want> want;
  };
  // The baseline with nothing to report, as the "all well" case proves. Other cases call it first
  // and then spoil one thing, so that the item they expect can come only from that change. The
  // edit has to follow this call, which itself writes the check and the key backup.
  const auto well = [](Studio& st, const StudioSession& s) {
    st.take(s, kRecent);
    Studio::all_well(s, kRecent);
  };
  const Case cases[] = {
      {"no takes, registered 2 days ago", "2026-06-15T16:00:00+00:00", nullptr, {}},
      {"no takes, registered a second short of 3 days ago", "2026-06-14T16:00:01+00:00", nullptr, {}},
      {"no takes, registered 3 days ago",
       "2026-06-14T16:00:00+00:00",
       nullptr,
       {{AttentionKind::NoTakesYet, " has no takes yet", "3 days",
         "Registered 2026-06-14T16:00:00+00:00, still zero signed takes."}}},
      {"no takes, registration time unreadable", "last week", nullptr, {}},
      {"only settings and key entries count as no takes",
       "2026-06-07T16:00:00+00:00",
       [](Studio& st, const StudioSession& s) {
         // Both entries land in the ledger, yet neither is a take, so the session still counts as
         // having none. The age runs from registration, 7 June to 17 June, which is 10 days, and
         // not from these recent entries.
         st.append(s, EventType::ConfigChange, kRecent);
         st.append(s, EventType::KeyRotation, kRecent);
       },
       {{AttentionKind::NoTakesYet, " has no takes yet", "10 days", ""}}},
      {"all well", "2026-01-01T10:00:00+00:00", well, {}},
      {"checked 29 days ago",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         // 19 May 16:00 to 17 June 16:00 is exactly 29 days, one short of the limit.
         well(st, s);
         Studio::config(s, [](core::ProjectConfig& c) {
           c.verification_history.last_verified_at = "2026-05-19T16:00:00+00:00";
         });
       },
       {}},
      {"checked 30 days ago",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         // Exactly 30 days is already too long, so the limit is inclusive. The age reads "4 weeks"
         // because 30 / 7 is rounded down.
         well(st, s);
         Studio::config(s, [](core::ProjectConfig& c) {
           c.verification_history.last_verified_at = "2026-05-18T16:00:00+00:00";
         });
       },
       {{AttentionKind::NotCheckedRecently, " hasn't been checked recently", "4 weeks",
         "Last checked 2026-05-18T16:00:00+00:00."}}},
      {"checked in the future",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         // A check dated 14 days ahead gives a negative age, which is below the limit and must not
         // be reported.
         well(st, s);
         Studio::config(s, [](core::ProjectConfig& c) {
           c.verification_history.last_verified_at = "2026-07-01T16:00:00+00:00";
         });
       },
       {}},
      {"never checked",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         well(st, s);
         // An emptied history holds neither a time nor a failure, so the session is reported as
         // never checked and not as failed.
         Studio::config(s, [](core::ProjectConfig& c) { c.verification_history = {}; });
       },
       {{AttentionKind::NotCheckedRecently, " hasn't been checked recently", "never", "Never checked."}}},
      {"failed check with no time and no detail",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         well(st, s);
         Studio::config(s, [](core::ProjectConfig& c) {
           // Emptying the history first removes the time and the detail, which makes the item use
           // its fallbacks: "today" for the age, "unknown time" and "a problem was found" for the
           // texts. The failure also replaces the "never checked" item that the missing time would
           // otherwise bring.
           c.verification_history = {};
           c.verification_history.last_verified_ok = false;
         });
       },
       {{AttentionKind::FailedCheck, " failed its last check", "today",
         "Last checked unknown time: a problem was found"}}},
      {"failed check 3 days ago",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         well(st, s);
         Studio::config(s, [](core::ProjectConfig& c) {
           c.verification_history = {"2026-06-14T16:00:00+00:00", false, "entry hash does not match"};
         });
       },
       {{AttentionKind::FailedCheck, " failed its last check", "3 days",
         "Last checked 2026-06-14T16:00:00+00:00: entry hash does not match"}}},
      {"key never backed up",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         well(st, s);
         Studio::manifest(s, [](core::WorkManifest& m) {
           // The backup time is cleared on the last contributor, the one whose key signs now. From
           // 4 June to 17 June is 13 days, the highest age still told in days.
           m.contributors.back().key_backed_up_at.reset();
           m.contributors.back().key_created_at = "2026-06-04T16:00:00+00:00";
         });
       },
       {{AttentionKind::KeyNotBackedUp, "'s key has no backup", "13 days",
         "Key created 2026-06-04T16:00:00+00:00, never backed up."}}},
      {"only the signer that signs now counts",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         well(st, s);
         Studio::manifest(s, [](core::WorkManifest& m) {
           // Copied by value, since inserting into the vector may move its elements. The copy
           // without a backup goes to the front and the backed-up signer stays last, so a rule
           // that looked at the wrong contributor would report an item here.
           core::Contributor old = m.contributors.back();
           old.key_backed_up_at.reset();
           m.contributors.insert(m.contributors.begin(), old);
         });
       },
       {}},
      {"project file changed in the same instant as the last take",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         // 12:00 at +02:00 is 10:00Z, the very instant given to the file below. The times must be
         // compared as instants, and an equal one is not a change.
         st.take(s, "2026-06-17T12:00:00+02:00");
         Studio::all_well(s, kRecent);
         testing::set_mtime(s.folder / "song.rpp", at("2026-06-17T10:00:00Z"));
       },
       {}},
      {"project file changed one nanosecond after the last take",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         st.take(s, "2026-06-17T12:00:00+02:00");
         Studio::all_well(s, kRecent);
         // The smallest possible step past the take is enough to report it. The detail keeps all
         // nine digits of the fraction, while the take's time is shown as it was recorded, with
         // its +02:00 offset.
         testing::set_mtime(s.folder / "song.rpp", at("2026-06-17T10:00:00.000000001Z"));
       },
       {{AttentionKind::UnsignedChanges, " has unsigned changes", "today",
         "Project file modified 2026-06-17T10:00:00.000000001+00:00, last signed take "
         "2026-06-17T12:00:00+02:00."}}},
      {"project file changed days after the last take",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         st.take(s, "2026-06-01T12:00:00+00:00");
         Studio::all_well(s, kRecent);
         // The age is that of the file's change and not of the last take: 10 June 12:30 to now is
         // a little over 7 days, whereas the take is 16 days old and would read "2 weeks". Half a
         // second is printed with three digits, as .500.
         testing::set_mtime(s.folder / "song.rpp", at("2026-06-10T12:30:00.5Z"));
       },
       {{AttentionKind::UnsignedChanges, " has unsigned changes", "7 days",
         "Project file modified 2026-06-10T12:30:00.500+00:00, last signed take "
         "2026-06-01T12:00:00+00:00."}}},
      {"last take's time unreadable: no unsigned changes, still checks and key",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         // The take still counts as one, so "no takes yet" stays away, but its time gives nothing
         // to compare the file with. The baseline isn't applied here, which leaves the session
         // unchecked and its key without a backup.
         st.take(s, "after lunch");
         testing::set_mtime(s.folder / "song.rpp", at("2026-06-17T10:00:00Z"));
       },
       {{AttentionKind::NotCheckedRecently, " hasn't been checked recently", "never", "Never checked."},
        {AttentionKind::KeyNotBackedUp, "'s key has no backup", "23 weeks", ""}}},
      {"every rule of one session, in order",
       "2026-01-01T10:00:00+00:00",
       [&](Studio& st, const StudioSession& s) {
         // Again without the baseline, so the key has no backup. The check on 1 June is 16 days
         // old, hence "2 weeks"; the key's 167 days since 1 January make 23 full weeks.
         st.take(s, "2026-06-01T12:00:00+00:00");
         testing::set_mtime(s.folder / "song.rpp", at("2026-06-17T15:00:00Z"));
         Studio::config(s, [](core::ProjectConfig& c) {
           c.verification_history = {"2026-06-01T16:00:00+00:00", false, "gap at take 3"};
         });
       },
       {{AttentionKind::FailedCheck, " failed its last check", "2 weeks", ""},
        {AttentionKind::UnsignedChanges, " has unsigned changes", "today", ""},
        {AttentionKind::KeyNotBackedUp, "'s key has no backup", "23 weeks", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the session of the case before, whose items would otherwise be listed too. Its folder
    // stays on disk, which does no harm because this test looks at the items and not at the
    // folders found beside tracked ones.
    ASSERT_TRUE(core::registry::update([](core::Registry& r) {
                  r.projects.clear();
                  return Status();
                }).ok());
    // The case's text serves as the session's first name, different for each case, while the
    // explicit "Demo" is the name the items must show.
    const StudioSession s = studio.add(c.what, c.registered_at, std::string("Demo"));
    if (c.setup) c.setup(studio, s);
    const OverviewSnapshot snap = collect_attention({}, h.clock);
    // Stops the test on a mismatch, since the loop below indexes both lists with the same `i`.
    ASSERT_EQ(snap.items.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const AttentionItem& got = snap.items[i];
      EXPECT_EQ(got.kind, c.want[i].kind) << i;
      EXPECT_EQ(got.session_name, "Demo");
      EXPECT_EQ(got.path, s.folder.string());
      EXPECT_EQ(got.title_suffix, c.want[i].title_suffix) << i;
      EXPECT_EQ(got.age, c.want[i].age) << i;
      if (!c.want[i].detail.empty()) {
        EXPECT_EQ(got.detail, c.want[i].detail) << i;
      }
      EXPECT_EQ(got.urgent, got.kind == AttentionKind::FailedCheck) << i;
    }
  }
}

TEST_F(Attention, TheBodiesSayWhatToDo) {
  const StudioSession s = studio.add("Demo", "2026-06-01T16:00:00+00:00", std::string("Demo"));
  // No check detail is set and no key backup made, so one session yields three items whose bodies
  // can be read in order: failed check, unsigned changes, key.
  studio.take(s, "2026-06-01T12:00:00+00:00");
  testing::set_mtime(s.folder / "song.rpp", at("2026-06-17T15:00:00Z"));
  Studio::config(s, [](core::ProjectConfig& c) { c.verification_history.last_verified_ok = false; });
  const OverviewSnapshot snap = collect_attention({}, h.clock);
  ASSERT_EQ(snap.items.size(), 3u);
  EXPECT_EQ(snap.items[0].body, "The last check found a problem: a problem was found");
  EXPECT_EQ(
      snap.items[1].body,
      "The project file changed after the last signed take. Sign again to bring the record up to date.");
  EXPECT_EQ(
      snap.items[2].body,
      "If this computer's secure storage were lost, there'd be no way to keep signing as this identity; "
      "a new key would start a visibly separate stretch of history.");
}

// A session that cannot be opened: missing when its folder is gone, unreadable when the folder is
// there; never a session without takes.
TEST_F(Attention, AnUnreadableHistoryIsNeverAMissingFolderOrASessionWithoutTakes) {
  const StudioSession gone = studio.add("Gone", "2026-06-12T16:00:00+00:00");
  fs::remove_all(gone.folder);
  const StudioSession torn = studio.add("Torn", "2026-06-01T16:00:00+00:00");
  studio.take(torn, kRecent);
  { std::ofstream(torn.paths.ledger_path, std::ios::app) << "{not a ledger line}\n"; }
  // A good take after the damaged line puts the damage in the middle of the ledger, so it can't
  // pass for an unfinished last line.
  studio.take(torn, kRecent);
  const StudioSession no_history = studio.add("Lost", "2026-06-01T16:00:00+00:00");
  // The session's folder stays and only its history goes, which must read as unreadable and not as
  // missing.
  fs::remove_all(no_history.paths.history_dir);

  const OverviewSnapshot snap = collect_attention({}, h.clock);
  ASSERT_EQ(snap.items.size(), 3u);
  EXPECT_EQ(snap.items[0].kind, AttentionKind::FolderMissing);
  EXPECT_EQ(snap.items[0].session_name, "Gone");
  EXPECT_EQ(snap.items[0].title_suffix, " can't be found");
  EXPECT_EQ(snap.items[0].age, "5 days");
  // Compares the beginning of the detail only; what follows the fixed words is left open.
  EXPECT_EQ(snap.items[0].detail.rfind(
                gone.folder.string() + ": " + gone.folder.string() + " is not a tamsel project", 0),
            0u)
      << snap.items[0].detail;
  // Torn and Lost fail in different ways but give the same kind of item, with the age counted from
  // registration: 1 June is 16 days back, so 2 weeks.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(snap.items[i].kind, AttentionKind::HistoryUnreadable);
    EXPECT_EQ(snap.items[i].title_suffix, "'s history can't be read");
    EXPECT_TRUE(snap.items[i].urgent);
    EXPECT_EQ(snap.items[i].age, "2 weeks");
  }
  EXPECT_EQ(snap.items[1].session_name, "Torn");
  EXPECT_NE(snap.items[1].detail.find("failed to read " + torn.paths.ledger_path.string()), std::string::npos)
      << snap.items[1].detail;
  EXPECT_EQ(snap.items[2].session_name, "Lost");
  // Torn has two takes from yesterday, but a ledger that can't be read as a whole adds nothing to
  // the month's figures, not even the lines before the damage.
  EXPECT_EQ(snap.sessions_signed_30d, 0u);
  EXPECT_EQ(snap.takes_signed_30d, 0u);
}

TEST_F(Attention, MonthFiguresLongestGapAndStorage) {
  // A: its last take 29 days old, an older one 30 days old.
  const StudioSession a = studio.add("A", "2026-01-01T10:00:00+00:00", std::string("Alpha"));
  // The last argument tells whether a saved copy exists. The sizes all differ, so a wrong sum
  // shows which file was left out or counted twice.
  const auto audio = Studio::file(a, core::ContentType::AudioBounce, std::string(3000, 'a'), true);
  const auto stem = Studio::file(a, core::ContentType::Stem, std::string(500, 's'), true);
  const auto project = Studio::file(a, core::ContentType::DawSession, std::string(200, 'p'), true);
  const auto midi = Studio::file(a, core::ContentType::Midi, std::string(70, 'm'), true);
  const auto gone = Studio::file(a, core::ContentType::AudioBounce, std::string(9999, 'g'), false);
  studio.take(a, "2026-05-18T16:00:00+00:00", {audio, project});
  studio.take(a, "2026-05-19T16:00:00+00:00", {audio, stem, gone, midi});
  // Not a take, so the month's count stays at 1 even though this entry is from yesterday. It names
  // the audio again, which must not add its 3000 bytes once more.
  studio.append(a, EventType::ConfigChange, kRecent, {audio});
  Studio::config(a, [](core::ProjectConfig& c) {
    // Only the first of the three counts: the second is exactly 30 days old and so outside the
    // month, the third can't be parsed. With Charlie's recent one the total is 2.
    c.evidence_pack_builds = {"2026-05-19T16:00:00+00:00", "2026-05-18T16:00:00+00:00", "not a time"};
  });
  // B and C: last takes 30 days old; B comes first in the registry and is the longest gap.
  const StudioSession b = studio.add("B", "2026-01-01T10:00:00+00:00", std::string("Bravo"));
  studio.take(b, "2026-05-18T16:00:00+00:00");
  const StudioSession c = studio.add("C", "2026-01-01T10:00:00+00:00", std::string("Charlie"));
  studio.take(c, "2026-05-18T16:00:00+00:00");
  Studio::config(c, [](core::ProjectConfig& cfg) { cfg.evidence_pack_builds = {kRecent}; });
  // D: a take whose time cannot be read counts for nothing.
  const StudioSession d = studio.add("D", "2026-01-01T10:00:00+00:00", std::string("Delta"));
  studio.take(d, "now-ish");

  const OverviewSnapshot snap = collect_attention({}, h.clock);
  EXPECT_EQ(snap.tracked_sessions, 4u);
  EXPECT_EQ(snap.sessions_tracked, 4u);
  EXPECT_EQ(snap.sessions_signed_30d, 1u);
  EXPECT_EQ(snap.takes_signed_30d, 1u);
  // Bravo and Charlie tie at 30 days, and the earlier one in the registry wins.
  EXPECT_EQ(snap.longest_gap_session, "Bravo");
  EXPECT_EQ(snap.longest_gap_days, 30);
  EXPECT_EQ(snap.packs_built_30d, 2u);
  EXPECT_EQ(snap.stored_audio_bytes, 3000u + 500u) << "each saved copy once; a missing one adds nothing";
  EXPECT_EQ(snap.stored_project_bytes, 200u + 70u);
  std::uint64_t ledgers = 0;
  for (const auto* s : {&a, &b, &c, &d}) ledgers += fs::file_size(s->paths.ledger_path);
  EXPECT_EQ(snap.ledger_bytes, ledgers);
  // Only its presence can be checked, as the amount depends on the machine.
  EXPECT_TRUE(snap.store_free_bytes.has_value());
}

// The sessions are registered in an order that differs from that of the kinds, so a list left in
// registry order would fail. Three was never checked either, yet gives one item: without takes,
// the other rules stay silent.
TEST_F(Attention, ItemsAreListedByKindThenInRegistryOrder) {
  const StudioSession unsigned_changes = studio.add("One", "2026-01-01T10:00:00+00:00");
  studio.take(unsigned_changes, "2026-06-01T12:00:00+00:00");
  Studio::all_well(unsigned_changes, kRecent);
  testing::set_mtime(unsigned_changes.folder / "song.rpp", at("2026-06-10T12:00:00Z"));
  const StudioSession missing = studio.add("Two", "2026-01-01T10:00:00+00:00");
  fs::remove_all(missing.folder);
  const StudioSession empty = studio.add("Three", "2026-01-01T10:00:00+00:00");
  const StudioSession failed = studio.add("Four", "2026-01-01T10:00:00+00:00");
  studio.take(failed, kRecent);
  Studio::all_well(failed, kRecent);
  Studio::config(failed, [](core::ProjectConfig& c) { c.verification_history.last_verified_ok = false; });
  const StudioSession unchecked = studio.add("Five", "2026-01-01T10:00:00+00:00");
  studio.take(unchecked, kRecent);
  // The take is recent but the check dates from January, far beyond 30 days.
  Studio::all_well(unchecked, "2026-01-02T10:00:00+00:00");

  const OverviewSnapshot snap = collect_attention({}, h.clock);
  std::vector<std::pair<std::string, AttentionKind>> got;
  for (const auto& item : snap.items) got.emplace_back(item.session_name, item.kind);
  const std::vector<std::pair<std::string, AttentionKind>> want = {
      {"Four", AttentionKind::FailedCheck},    {"Two", AttentionKind::FolderMissing},
      {"One", AttentionKind::UnsignedChanges}, {"Five", AttentionKind::NotCheckedRecently},
      {"Three", AttentionKind::NoTakesYet},
  };
  EXPECT_EQ(got, want);
}

// Days are used up to 13 and whole weeks from 14, rounded down: 20 days are 2 weeks, 400 are 57. A
// negative count isn't clamped and takes the plural.
TEST(AgeText, DaysAndWeeks) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "today"},    {1, "1 day"},    {2, "2 days"},   {13, "13 days"},   {14, "2 weeks"},
      {20, "2 weeks"}, {21, "3 weeks"}, {-1, "-1 days"}, {400, "57 weeks"},
  };
  for (const auto& [days, want] : cases) EXPECT_EQ(age_text(days), want) << days;
}

// The same fixture under another name, so that the scan's tests form their own suite.
class FoundScan : public Attention {};

TEST_F(FoundScan, SessionFoldersBesideTheTrackedOnes) {
  const StudioSession tracked = studio.add("Tracked", "2026-01-01T10:00:00+00:00");
  const StudioSession second = studio.add("Second", "2026-01-01T10:00:00+00:00");
  const fs::path m = music.path();
  // Untracked session folders, named to show the byte order of the sort.
  for (const char* name : {"beta", "Alpha", "alpha"}) tamsel::testing::write_file(m / name / "mix.als", "x");
  // Two minutes before the tests' fixed now, for the "2 minutes ago" below.
  testing::set_mtime(m / "beta" / "mix.als", at("2026-06-17T15:58:00Z"));
  // Not session folders: audio only, a plain file, a folder of folders.
  tamsel::testing::write_file(m / "Bounces" / "take1.wav", "x");
  tamsel::testing::write_file(m / "notes.rpp", "x");
  // The project file lies two levels down, and the scan looks for one directly inside each
  // neighbouring folder.
  tamsel::testing::write_file(m / "Archive" / "Old" / "old.rpp", "x");
  // Links: to a tracked session (tracked whatever the spelling), to an untracked one, and broken.
  fs::create_directory_symlink(tracked.folder, m / "Tracked link");
  // Placed beside the temp folder and not in it, so it can be reached only through the link. The
  // upper-case extension must be recognised too.
  tamsel::testing::write_file(music.path().parent_path() / (music.path().filename().string() + "-elsewhere") /
                                  "Elsewhere" / "song.RPP",
                              "x");
  const fs::path elsewhere = music.path().parent_path() / (music.path().filename().string() + "-elsewhere");
  fs::create_directory_symlink(elsewhere / "Elsewhere", m / "Linked");
  fs::create_directory_symlink(m / "nowhere", m / "Broken link");
  // Ignored, by its exact display text only.
  tamsel::testing::write_file(m / "Skipped" / "a.rpp", "x");
  tamsel::testing::write_file(m / "Kept" / "a.ptx", "x");

  auto entries = core::registry::load_entries();
  ASSERT_TRUE(entries.ok());
  // The second entry has a trailing slash and so doesn't match the folder's path; Kept is
  // therefore still found, while Skipped is not.
  const std::vector<std::string> ignored = {(m / "Skipped").string(), (m / "Kept").string() + "/"};
  // Qualified because the fixture of the same name hides the result type here.
  const overview::FoundScan scan = scan_found_folders(*entries, ignored, h.clock);
  std::vector<std::string> names;
  for (const auto& f : scan.found) names.push_back(f.name);
  // Upper-case letters sort before lower-case ones by byte value, so "Linked" comes before
  // "alpha". The indexes used below rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Kept", "Linked", "alpha", "beta"}));
  EXPECT_TRUE(scan.coverage_available);
  // The two tracked sessions plus the five found. The ignored folder isn't counted, nor is the
  // link to a tracked session counted a second time.
  EXPECT_EQ(scan.compared_folders, 2u + 5u);
  const FoundFolder& beta = scan.found[4];
  EXPECT_EQ(beta.path, (m / "beta").string());
  EXPECT_EQ(beta.daw, "Ableton Live");
  EXPECT_EQ(beta.last_touched, "2 minutes ago");
  EXPECT_EQ(scan.found[1].daw, "Pro Tools");
  EXPECT_EQ(scan.found[2].daw, "Reaper");
  EXPECT_EQ(scan.found[2].path, (m / "Linked").string());
  // This folder lies outside `music`, whose own cleanup doesn't reach it.
  fs::remove_all(elsewhere);
  (void)second;
}

TEST_F(FoundScan, NothingToCompareWithoutSessionsOrReadableParents) {
  auto none = scan_found_folders({}, {}, h.clock);
  EXPECT_TRUE(none.found.empty());
  EXPECT_FALSE(none.coverage_available);
  // A relative path has no parent to look in; a parent that cannot be listed is passed over.
  const std::vector<core::RegistryEntry> entries = {
      {"w1", "relative/Demo", std::nullopt, kRecent},
      {"w2", (music.path() / "missing-parent" / "Demo").string(), std::nullopt, kRecent},
  };
  // Nothing found and nowhere to look are different results: the flag is false here because
  // neither entry leads to a folder that can be listed.
  auto scan = scan_found_folders(entries, {}, h.clock);
  EXPECT_TRUE(scan.found.empty());
  EXPECT_FALSE(scan.coverage_available);
}

TEST_F(FoundScan, TheSnapshotCarriesTheScanAndTheIgnoreList) {
  studio.add("Tracked", "2026-01-01T10:00:00+00:00");
  tamsel::testing::write_file(music.path() / "Untracked" / "song.rpp", "x");
  tamsel::testing::write_file(music.path() / "Other" / "song.rpp", "x");
  auto snap = collect_attention({}, h.clock);
  ASSERT_EQ(snap.found.size(), 2u);
  EXPECT_EQ(snap.compared_folders, 3u);
  // Ignoring Other takes it out of both the list and the count: 1 tracked and 2 found make 3, then
  // 1 and 1 make 2.
  snap = collect_attention({(music.path() / "Other").string()}, h.clock);
  ASSERT_EQ(snap.found.size(), 1u);
  EXPECT_EQ(snap.found[0].name, "Untracked");
  EXPECT_EQ(snap.compared_folders, 2u);
}

}  // namespace
}  // namespace tamsel::gui::overview

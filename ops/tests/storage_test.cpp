/*
 * Checks retention at two levels: the rule that turns ledger entries and a policy into removal
 * candidates, and the scan, removal and settings calls that work on a session on disk. The rule's
 * tests hand made-up entries, a fixed time and a temporary objects folder straight to
 * removal_candidates. The StorageSession tests write objects and ledger lines themselves, save a
 * policy, scan, and pass the scan's candidates on to the removal. The session calls take no time
 * argument, so those tests date their takes back from the real clock, while the rule's tests count
 * back from kNow.
 */
#include "tamsel/ops/session/storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "session_fixture.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/ledger_reader.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using core::timestamp::Instant;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// In seconds, the unit of Instant::seconds, so that whole days can be subtracted from it.
constexpr std::int64_t kDay = 86'400;
// 2024-06-15T12:00:00Z
const Instant kNow{1'718'452'800, 0, 0};

// Has the length of a SHA-256 in hex. A digit or 'a' to 'f' gives a valid object name; 'A' and 'F'
// give one of the right length that must still be refused for its case.
std::string hash_of(char c) {
  return std::string(64, c);
}

// Counts back from kNow, not from the real clock: days_ago(30) is 2,592,000 seconds earlier,
// 2024-05-16 at 12:00 UTC.
std::string days_ago(int days, std::int32_t offset_minutes = 0) {
  return core::timestamp::format_rfc3339(Instant{kNow.seconds - days * kDay, 0, offset_minutes});
}

// The ref_id is the same for all references, so the tests tell copies apart by hash and path. The
// default size matches the ten bytes that Objects writes; a test that cares about the recorded
// size passes another one.
core::ContentReference ref(const std::string& path, const std::string& hash, std::uint64_t size = 10) {
  core::ContentReference r;
  r.ref_id = "00000000-0000-4000-8000-000000000000";
  r.content_type = core::ContentType::DawSession;
  r.sha256_hash = hash;
  r.byte_size = size;
  r.storage.location = "blob_store";
  r.storage.local_path = path;
  return r;
}

// Sets the time and the references alone. Hashes, signature and position keep their defaults,
// which is enough for removal_candidates but would not pass as a signed chain.
core::LedgerEntry entry(const std::string& time, std::vector<core::ContentReference> refs) {
  core::LedgerEntry e;
  e.timestamp_local = time;
  e.content_refs = std::move(refs);
  return e;
}

// An unset value is passed on as unset, not as 0: unset days mean no age limit, while unset
// versions count as 0 protected versions.
core::RetentionPolicy policy(std::optional<std::uint32_t> days, std::optional<std::uint32_t> versions) {
  core::RetentionPolicy p;
  p.store_blobs = true;
  p.purge_blobs_older_than_days = days;
  p.always_keep_latest_versions = versions;
  return p;
}

// An objects folder holding a file for every hash named.
struct Objects {
  TempDir dir;
  // Writes ten bytes whatever size a reference claims, so a recorded size such as 111 can be told
  // from the size on disk.
  explicit Objects(const std::vector<std::string>& names) {
    for (const auto& n : names) write_file(dir.path() / n, "0123456789");
  }
};

// Sorted, so that a comparison does not depend on the order in which the candidates come back.
std::vector<std::string> names(const std::vector<RemovalCandidate>& c) {
  std::vector<std::string> out;
  for (const auto& x : c) out.push_back(x.object_name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RemovalCandidates, FollowTheRetentionRules) {
  const std::string a = hash_of('a'), b = hash_of('b'), c = hash_of('c'), d = hash_of('d');
  struct Case {
    const char* what;
    std::vector<core::LedgerEntry> entries;
    core::RetentionPolicy policy;
    std::vector<std::string> expected;
  };
  // With 30 days and 1 version, a (90 days) and b (60) are past the limit and c (10) is both
  // recent and the newest version, which leaves a and b. With 2 versions and ages of 120, 90, 60
  // and 45 days, all four are past the limit, but c and d belong to the two newest takes of
  // song.als, so again a and b remain.
  const std::vector<Case> cases = {
      {"no age limit: nothing, whatever the age",
       {entry(days_ago(400), {ref("song.als", a)}), entry(days_ago(300), {ref("song.als", b)})},
       policy(std::nullopt, 0),
       {}},
      {"30 days, 1 version: the 90- and 60-day copies go, the 10-day one stays",
       {entry(days_ago(90), {ref("song.als", a)}), entry(days_ago(60), {ref("song.als", b)}),
        entry(days_ago(10), {ref("song.als", c)})},
       policy(30, 1),
       {a, b}},
      {"30 days, 2 versions, takes 90 and 60 days old only: both protected",
       {entry(days_ago(90), {ref("song.als", a)}), entry(days_ago(60), {ref("song.als", b)})},
       policy(30, 2),
       {}},
      {"30 days, 2 versions: exactly the older copies are eligible",
       {entry(days_ago(120), {ref("song.als", a)}), entry(days_ago(90), {ref("song.als", b)}),
        entry(days_ago(60), {ref("song.als", c)}), entry(days_ago(45), {ref("song.als", d)})},
       policy(30, 2),
       {a, b}},
      {"unset version count counts as 0",
       {entry(days_ago(90), {ref("song.als", a)}), entry(days_ago(60), {ref("song.als", b)})},
       policy(30, std::nullopt),
       {a, b}},
      {"same content in an old and a recent take stays (protection is by hash)",
       {entry(days_ago(90), {ref("song.als", a)}), entry(days_ago(5), {ref("other.als", a)})},
       policy(30, 0),
       {}},
      {"a take whose time does not read protects all its copies",
       {entry("last tuesday", {ref("song.als", a), ref("mix.wav", b)}),
        entry(days_ago(90), {ref("song.als", c)})},
       policy(30, 0),
       {c}},
      {"a version keeps every copy of its take, not only the one of that path",
       {entry(days_ago(90), {ref("song.als", a), ref("mix.wav", b)}),
        entry(days_ago(80), {ref("mix.wav", c)})},
       policy(30, 1),
       {}},
      {"an age limit reaching past every date keeps everything",
       {entry(days_ago(90), {ref("song.als", a)})},
       policy(4'294'967'295u, 0),
       {}},
      {"exactly at the cutoff counts as recent",
       {entry(days_ago(30), {ref("song.als", a)}), entry(days_ago(31), {ref("song.als", b)})},
       policy(30, 0),
       {b}},
  };
  for (const auto& tc : cases) {
    // All four objects exist in each case, so a hash absent from the result was held back by the
    // rule and not by a missing file. Objects that the case's entries do not record lie there too
    // and must not be offered.
    Objects objects({a, b, c, d});
    EXPECT_EQ(names(removal_candidates(tc.entries, tc.policy, objects.dir.path(), kNow)), tc.expected)
        << tc.what;
  }
}

TEST(RemovalCandidates, RankVersionsByInstantNotByText) {
  // Two takes of one file on the night clocks went back (Central Europe, 29 October 2023): the
  // later one reads earlier as text. With one kept version, the later instant must be the one kept.
  const std::string earlier = hash_of('a'), later = hash_of('b');
  // Both takes are far older than 30 days at kNow, so age alone would offer both. The one
  // protected version decides, and it has to be picked by instant.
  const std::vector<core::LedgerEntry> entries = {
      entry("2023-10-29T02:30:00+02:00", {ref("song.als", earlier)}),  // 00:30 UTC
      entry("2023-10-29T02:10:00+01:00", {ref("song.als", later)}),    // 01:10 UTC
  };
  Objects objects({earlier, later});
  const auto out = removal_candidates(entries, policy(30, 1), objects.dir.path(), kNow);
  EXPECT_EQ(names(out), std::vector<std::string>{earlier});
}

TEST(RemovalCandidates, OnlyObjectFilesThatExistAndOnlyHashNames) {
  const std::string present = hash_of('a'), missing = hash_of('b');
  // The take is old and no version is protected, so nothing but the checks on file and name can
  // hold a reference back: one object is missing, one name is a path, and one is in upper case.
  const std::vector<core::LedgerEntry> entries = {
      entry(days_ago(90), {ref("song.als", present), ref("mix.wav", missing), ref("x.wav", "../config.json"),
                           ref("y.wav", hash_of('A'))}),
  };
  Objects objects({present});
  // Both decoys really exist on disk. If they are left out, it is because of their names, not
  // because no file was found.
  write_file(objects.dir.path().parent_path() / "config.json", "{}");  // what "../config.json" would reach
  write_file(objects.dir.path() / hash_of('A'), "x");
  const auto out = removal_candidates(entries, policy(30, 0), objects.dir.path(), kNow);
  EXPECT_EQ(names(out), std::vector<std::string>{present});
  // This decoy lies beside the temporary folder, not in it, so removing that folder would not take
  // it along.
  fs::remove(objects.dir.path().parent_path() / "config.json");
}

TEST(RemovalCandidates, ListEveryOccurrenceAndTheFirstSize) {
  const std::string a = hash_of('a');
  const std::vector<core::LedgerEntry> entries = {
      entry(days_ago(90), {ref("song.als", a, 111)}),
      entry(days_ago(80), {ref("copy.als", a, 222)}),
  };
  Objects objects({a});
  const auto out = removal_candidates(entries, policy(30, 0), objects.dir.path(), kNow);
  ASSERT_EQ(out.size(), 1u);
  // The size comes from the first entry that records the hash: 111, not the 222 of the later one
  // nor the 10 bytes on disk.
  EXPECT_EQ(out[0].byte_size, 111u);
  const std::vector<std::pair<std::string, std::string>> expected = {{days_ago(90), "song.als"},
                                                                     {days_ago(80), "copy.als"}};
  // One candidate stands for the object, with a pair of time text and path for both takes that
  // recorded it, in the order of the entries.
  EXPECT_EQ(out[0].occurrences, expected);
}

// A real session whose ledger holds takes of known ages (written as ledger lines the way the
// append writes them; the scan reads the ledger, it does not verify it).
class StorageSession : public ::testing::Test {
 protected:
  // The members are built before this runs, so the scoped home is in place when the session is
  // made. project_ is opened once, here: its paths serve the whole test, but its entries do not
  // follow the takes added later.
  void SetUp() override {
    made_ = testing::make_session(dir_ / "song", std::nullopt, true);
    project_ = testing::open(dir_ / "song");
  }

  // Adds an object of `size` bytes and a take `age_days` old recording it.
  std::string add_take(int age_days, char fill, std::size_t size, const std::string& path = "song.als") {
    // The name is the fill character repeated, not the real digest of the content. Object and
    // ledger line agree because both use it, so the fill must be a hex digit and must differ
    // between takes.
    const std::string hash = hash_of(fill);
    write_file(project_.paths.objects_dir / hash, std::string(size, fill));
    // The scan runs a moment after this reading of the clock, so a take is slightly older than
    // age_days by then. Ages well away from the limit keep that from mattering.
    const auto now = core::timestamp::now_local();
    auto e =
        entry(core::timestamp::format_rfc3339(Instant{now.seconds - age_days * kDay, 0, now.offset_minutes}),
              {ref(path, hash, size)});
    // The literal has 35 characters; the fill makes it the 36 of a UUID and keeps the ids of
    // different takes apart.
    e.entry_id = "00000000-0000-4000-8000-00000000000" + std::string(1, fill);
    e.contributor_id = made_.contributor_id;
    e.entry_hash = hash_of('0');
    e.signature = "";
    // The ledger is rewritten whole from lines_, which therefore stays the exact text expected on
    // disk. A test can compare the two to show that a removal left the ledger as it was.
    lines_ += e.serialize() + "\n";
    write_file(project_.paths.ledger_path, lines_);
    return hash;
  }

  void set_policy(std::optional<std::uint32_t> days, std::optional<std::uint32_t> versions) {
    EXPECT_TRUE(save_storage_settings(dir_ / "song", policy(days, versions)).ok());
  }

  // Declared first and so destroyed last: the session's folder goes while the scoped home still
  // stands.
  tamsel::testing::ScopedTamselHome home_;
  TempDir dir_;
  core::InitOutcome made_;
  core::OpenedProject project_;
  std::string lines_;
};

TEST_F(StorageSession, ScanThenRemoveFreesTheReportedBytes) {
  const std::string oldest = add_take(120, '1', 1000);
  const std::string old = add_take(90, '2', 2000);
  const std::string older_than_limit = add_take(60, '3', 4000);
  add_take(45, '4', 8000);
  add_take(3, '5', 16000);
  // Must not count as a saved copy: the five objects add up to 31000 bytes, and with this file the
  // scan would report 31500.
  write_file(project_.paths.objects_dir / ".tmp-unfinished", std::string(500, 'x'));
  // The two newest versions are 3 and 45 days old, so the 45-day one stays although it is past the
  // limit. The other three give 1000 + 2000 + 4000 = 7000 eligible bytes.
  set_policy(30, 2);

  auto scan = scan_storage(dir_ / "song");
  ASSERT_TRUE(scan.ok()) << scan.error().chain();
  EXPECT_EQ(scan->objects_bytes, 31000u);
  EXPECT_EQ(scan->retention_policy, policy(30, 2));
  // Older than 30 days and not among the 2 newest versions.
  EXPECT_EQ(names(scan->candidates), (std::vector<std::string>{oldest, old, older_than_limit}));
  EXPECT_EQ(scan->eligible_bytes, 7000u);

  testing::Warnings warnings;
  auto freed = remove_saved_copies(dir_ / "song", scan->candidates, warnings.sink());
  ASSERT_TRUE(freed.ok()) << freed.error().chain();
  EXPECT_EQ(*freed, scan->eligible_bytes) << "the total offered is what the removal frees";
  EXPECT_TRUE(warnings.lines.empty());

  auto after = scan_storage(dir_ / "song");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->objects_bytes, scan->objects_bytes - *freed);
  EXPECT_TRUE(after->candidates.empty());
  EXPECT_EQ(after->eligible_bytes, 0u);
  // The ledger is never touched.
  EXPECT_EQ(tamsel::testing::read_file(project_.paths.ledger_path), lines_);
}

TEST_F(StorageSession, ScanReportsSizeWithoutAnAgeLimit) {
  // No policy is saved in this test, so the one the session was made with applies. Even at 400
  // days the copy is not offered, while its bytes still count.
  add_take(400, '1', 700);
  auto scan = scan_storage(dir_ / "song");
  ASSERT_TRUE(scan.ok()) << scan.error().chain();
  EXPECT_EQ(scan->objects_bytes, 700u);
  EXPECT_TRUE(scan->candidates.empty());
}

TEST_F(StorageSession, RemovalSkipsGoneCopiesAndRefusesNamesThatAreNotCopies) {
  const std::string gone = add_take(120, '1', 1000);
  const std::string kept = add_take(90, '2', 2000);
  set_policy(30, 0);
  auto scan = scan_storage(dir_ / "song");
  ASSERT_TRUE(scan.ok());
  ASSERT_EQ(scan->candidates.size(), 2u);
  fs::remove(project_.paths.objects_dir / gone);  // deleted by hand meanwhile

  std::vector<RemovalCandidate> chosen = scan->candidates;
  // These claim 999 bytes apiece, so counting either of them would push the freed total above
  // 2000.
  chosen.push_back(RemovalCandidate{"../config.json", {}, 999});
  chosen.push_back(RemovalCandidate{hash_of('F'), {}, 999});
  testing::Warnings warnings;
  auto freed = remove_saved_copies(dir_ / "song", chosen, warnings.sink());
  ASSERT_TRUE(freed.ok()) << freed.error().chain();
  // Only what was really deleted counts. The copy that was already gone adds nothing, although its
  // candidate says 1000 bytes.
  EXPECT_EQ(*freed, 2000u);
  EXPECT_FALSE(fs::exists(project_.paths.objects_dir / kept));
  EXPECT_TRUE(fs::exists(project_.paths.config_path));
  // The two warnings belong to the two refused names; a copy that is already gone is passed over
  // without one.
  ASSERT_EQ(warnings.lines.size(), 2u);
  EXPECT_NE(warnings.lines[0].find("WARNING: skipped \"../config.json\""), std::string::npos);
}

TEST_F(StorageSession, RemovalStopsAtTheFirstRealFailure) {
  const std::string first = add_take(120, '1', 1000);
  const std::string blocked = hash_of('9');
  fs::create_directories(project_.paths.objects_dir / blocked / "inside");  // a folder cannot be unlinked
  // The removable copy comes first, which shows that work done before the failure stands and is
  // not rolled back.
  auto freed = remove_saved_copies(dir_ / "song",
                                   {RemovalCandidate{first, {}, 1000}, RemovalCandidate{blocked, {}, 5}},
                                   [](const std::string&) {});
  ASSERT_FALSE(freed.ok());
  EXPECT_EQ(freed.error().message.rfind("I/O error at " + (project_.paths.objects_dir / blocked).string(), 0),
            0u)
      << freed.error().chain();
  EXPECT_FALSE(fs::exists(project_.paths.objects_dir / first));
}

TEST_F(StorageSession, SavingSettingsReplacesOnlyTheRetentionPolicy) {
  core::RetentionPolicy wanted = policy(14, 3);
  wanted.store_blobs = false;
  wanted.storage_milestones_gb = {1, 2};
  wanted.last_notified_milestone_gb = 1;
  const core::ProjectConfig before = project_.config;
  ASSERT_TRUE(save_storage_settings(dir_ / "song", wanted).ok());
  core::ProjectConfig after = testing::open(dir_ / "song").config;
  EXPECT_EQ(after.retention_policy, wanted);
  // With the old policy put back, comparing the whole configurations shows that no other field
  // changed, without naming the fields.
  after.retention_policy = before.retention_policy;
  EXPECT_EQ(after, before);
}

TEST(StorageOperations, FailOnAFolderThatIsNoSession) {
  tamsel::testing::ScopedTamselHome home;
  TempDir dir;
  auto scan = scan_storage(dir.path());
  ASSERT_FALSE(scan.ok());
  EXPECT_NE(scan.error().message.find("is not a tamsel project"), std::string::npos) << scan.error().chain();
  // Nothing is asked to be removed, yet the call fails: an empty list does not get round the check
  // of the folder.
  EXPECT_FALSE(remove_saved_copies(dir.path(), {}, [](const std::string&) {}).ok());
  EXPECT_FALSE(save_storage_settings(dir.path(), policy(1, 1)).ok());
}

TEST(ObjectNames, AreSixtyFourLowercaseHexCharacters) {
  EXPECT_TRUE(is_object_name(std::string(64, 'a')));
  EXPECT_TRUE(is_object_name("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_object_name(std::string(63, 'a')));
  EXPECT_FALSE(is_object_name(std::string(65, 'a')));
  EXPECT_FALSE(is_object_name(std::string(64, 'A')));
  EXPECT_FALSE(is_object_name(std::string(63, 'a') + "g"));
  // Three characters and 61 make 64, so the length is right and the characters alone must rule it
  // out.
  EXPECT_FALSE(is_object_name("../" + std::string(61, 'a')));
  EXPECT_FALSE(is_object_name(""));
}

}  // namespace
}  // namespace tamsel::ops

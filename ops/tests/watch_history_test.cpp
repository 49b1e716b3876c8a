#include "tamsel/ops/watch/watch_history.hpp"

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::keyring;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using testing::make_session;
using testing::sign_entry;

core::ContentReference ref(const std::string& path, char digit) {
  core::ContentReference r;
  r.ref_id = "00000000-0000-4000-8000-000000000000";
  r.sha256_hash = std::string(64, digit);
  r.storage = core::ContentStorage{"local_only", path, false};
  return r;
}

// A real session whose ledger another writer appends to while the watch follows it.
struct Followed {
  ScopedTamselHome home;
  TempDir dir;
  fs::path folder = dir / "Song";
  core::InitOutcome made = make_session(folder);
  fs::path ledger = testing::open(folder).paths.ledger_path;
  ~Followed() { (void)core::keystore::delete_key(keyring(), made.contributor_id); }
};

TEST(WatchHistory, FollowsAppendsAndKeepsTheNewestFingerprintOfEachFile) {
  Followed s;
  WatchHistory history;
  ASSERT_TRUE(history.catch_up(s.ledger).ok());
  EXPECT_EQ(history.entries(), 0u);
  EXPECT_FALSE(history.head().has_value());

  sign_entry(s.folder, {ref("Song.rpp", '1'), ref("Mix.als", '1')});
  const auto second = sign_entry(s.folder, {ref("Song.rpp", '2')});
  ASSERT_TRUE(history.catch_up(s.ledger).ok());
  EXPECT_EQ(history.entries(), 2u);
  EXPECT_EQ(history.head(), second.entry_hash);
  EXPECT_EQ(history.fingerprint("Song.rpp"), std::string(64, '2'));
  EXPECT_EQ(history.fingerprint("Mix.als"), std::string(64, '1'));
  EXPECT_EQ(history.fingerprint("Other.rpp"), std::nullopt);

  // An entry of this process counts at once; one appended before it by another writer is put in
  // its place when the ledger is read again, so the newest entry still decides.
  const auto theirs = sign_entry(s.folder, {ref("Song.rpp", '3'), ref("Mix.als", '3')});
  const auto ours = sign_entry(s.folder, {ref("Song.rpp", '4')});
  history.add(ours);
  EXPECT_EQ(history.fingerprint("Song.rpp"), std::string(64, '4'));
  EXPECT_EQ(history.fingerprint("Mix.als"), std::string(64, '1'));
  ASSERT_TRUE(history.catch_up(s.ledger).ok());
  EXPECT_EQ(history.entries(), 4u);
  EXPECT_EQ(history.head(), ours.entry_hash);
  EXPECT_EQ(history.fingerprint("Song.rpp"), std::string(64, '4'));
  EXPECT_EQ(history.fingerprint("Mix.als"), std::string(64, '3'));
}

// A ledger that no longer continues what was read (cut, or rewritten to other entries) is read
// again from its start; a torn tail is reported and left for the repair.
TEST(WatchHistory, ReadsAgainFromTheStartWhenTheLedgerWasRewritten) {
  Followed s;
  sign_entry(s.folder, {ref("Song.rpp", '1')});
  const std::string one_entry = tamsel::testing::read_file(s.ledger);
  // The manifest goes back with the ledger, as a restored history would: appends refuse a ledger
  // that lost entries the manifest counts.
  const fs::path manifest = testing::open(s.folder).paths.manifest_path;
  const std::string one_entry_manifest = tamsel::testing::read_file(manifest);
  sign_entry(s.folder, {ref("Song.rpp", '2')});
  const std::string two_entries = tamsel::testing::read_file(s.ledger);
  WatchHistory history;
  ASSERT_TRUE(history.catch_up(s.ledger).ok());
  ASSERT_EQ(history.entries(), 2u);

  // Cut back to its first entry.
  tamsel::testing::write_file(s.ledger, one_entry);
  tamsel::testing::write_file(manifest, one_entry_manifest);
  ASSERT_TRUE(history.catch_up(s.ledger).ok());
  EXPECT_EQ(history.entries(), 1u);
  EXPECT_EQ(history.fingerprint("Song.rpp"), std::string(64, '1'));

  // Rewritten: the first entry stays, the old second one comes back before the new second and third
  // ones, so the head read before is no longer where it was (the lines differ in length).
  sign_entry(s.folder, {ref("Song.rpp", '5')}, std::string("a note makes this line longer"));
  const auto last = sign_entry(s.folder, {ref("Song.rpp", '6')});
  const std::string rewritten = tamsel::testing::read_file(s.ledger);
  ASSERT_TRUE(history.catch_up(s.ledger).ok());
  EXPECT_EQ(history.entries(), 3u);
  tamsel::testing::write_file(s.ledger, two_entries + rewritten.substr(one_entry.size()));
  ASSERT_TRUE(history.catch_up(s.ledger).ok());
  EXPECT_EQ(history.entries(), 4u);
  EXPECT_EQ(history.head(), last.entry_hash);
  EXPECT_EQ(history.fingerprint("Song.rpp"), std::string(64, '6'));

  tamsel::testing::write_file(s.ledger, tamsel::testing::read_file(s.ledger) + "{\"torn");
  auto torn = history.catch_up(s.ledger);
  ASSERT_TRUE(torn.ok());
  ASSERT_TRUE(torn->has_value());
  EXPECT_EQ((*torn)->raw, "{\"torn");
  EXPECT_EQ(history.entries(), 4u);

  tamsel::testing::write_file(s.ledger, "broken\n" + rewritten);
  auto broken = history.catch_up(s.ledger);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message, "failed to read " + s.ledger.string());
}

}  // namespace
}  // namespace tamsel::ops

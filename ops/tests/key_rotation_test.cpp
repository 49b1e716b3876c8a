/*
 * Covers the two ways a project gets a new signing identity. move_to_new_machine lets a working
 * key vouch for its successor, while start_new_identity serves the case where no usable key is
 * left and records the gap openly. The tests run them on a project with one signed entry, delete
 * or put back keys in the store to set the scene, and then reopen the project to check
 * contributors, ledger entries and the verification report. Further cases cover which keys may
 * still sign after a recovery and how ids are shortened by characters.
 */
#include "tamsel/ops/keys/key_rotation.hpp"

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/ops/take/take.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::ops::testing::signing;
using tamsel::testing::keyring;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;

// Opens the project from disk on every call, so the report covers what was really written and not
// a state that a test still holds in memory.
core::ChainReport verify(const fs::path& folder) {
  const core::OpenedProject p = testing::open(folder);
  return core::verify::verify_chain(p.manifest.contributors, p.entries);
}

// SetUp leaves one contributor and one signed entry. The counts and positions in the tests build
// on that: the first handover is entry 1 and its contributor is number 1.
class KeyChange : public ::testing::Test {
 protected:
  void SetUp() override {
    made_ = testing::make_session(folder_, std::string("Song"));
    testing::sign_entry(folder_);
  }

  ScopedTamselHome home_;
  TempDir dir_;
  fs::path folder_ = dir_ / "song";
  core::InitOutcome made_;
  testing::Warnings warnings_;
};

TEST_F(KeyChange, MovingToANewMachineHandsOverWithProof) {
  // The false asks for the previous key to be kept, which is checked near the end through
  // load_key.
  auto moved = move_to_new_machine(signing(), folder_, std::string("Studio B iMac"), false, warnings_.sink());
  ASSERT_TRUE(moved.ok()) << moved.error().chain();

  const core::OpenedProject p = testing::open(folder_);
  ASSERT_EQ(p.manifest.contributors.size(), 2u);
  // New contributors are appended, so index 0 stays the original one and index 1 is the one just
  // added.
  const core::Contributor& old = p.manifest.contributors[0];
  const core::Contributor& added = p.manifest.contributors[1];
  EXPECT_EQ(added.display_name, old.display_name);
  EXPECT_EQ(added.device_label, std::optional<std::string>("Studio B iMac"));
  // A backup date belongs to one key. The new key has never been backed up, so it starts without a
  // date, whatever the old contributor had.
  EXPECT_EQ(added.key_backed_up_at, std::nullopt);
  EXPECT_NE(added.contributor_id, old.contributor_id);

  ASSERT_EQ(p.entries.size(), 2u);
  const core::LedgerEntry& rotation = p.entries[1];
  EXPECT_EQ(rotation.event_type, core::EventType::KeyRotation);
  // The handover is signed by the old contributor and names the new one. This is what proves
  // continuity: only the holder of the old key could have produced the entry.
  EXPECT_EQ(rotation.contributor_id, old.contributor_id);
  EXPECT_EQ(rotation.key_rotation, std::optional<core::KeyRotation>(core::KeyRotation{added.contributor_id}));
  EXPECT_TRUE(rotation.content_refs.empty());
  EXPECT_EQ(rotation.notes, std::nullopt);
  EXPECT_EQ(rotation.daw_context, std::nullopt);
  // The head recorded in the manifest must move along with the ledger, or the two would disagree
  // about which entry is the latest.
  EXPECT_EQ(p.manifest.current_head_hash, std::optional<std::string>(rotation.entry_hash));

  EXPECT_EQ(moved->headline, "Switched to a new signing device.");
  // The texts show shortened forms: 8 characters of each contributor id and 12 of the entry hash.
  EXPECT_EQ(moved->detail, "New signing identity " + added.contributor_id.substr(0, 8) +
                               " authorized by the previous one, " + old.contributor_id.substr(0, 8) +
                               " (entry " + rotation.entry_hash.substr(0, 12) + ").");

  // The old key stays as a fallback; the next take is signed by the new contributor.
  EXPECT_TRUE(core::keystore::load_key(keyring(), old.contributor_id).ok());
  const core::LedgerEntry next = testing::sign_entry(folder_);
  EXPECT_EQ(next.contributor_id, added.contributor_id);

  const core::ChainReport report = verify(folder_);
  EXPECT_FALSE(report.issue.has_value()) << report.issue->fmt();
  // The three entries are the one from SetUp, the handover, and the one signed by the new
  // contributor.
  EXPECT_EQ(report.entries_verified, 3u);
}

TEST_F(KeyChange, MovingCanRemoveThePreviousKey) {
  // The id is read before the move, so the test can ask the store for exactly the key that should
  // be gone.
  const std::string old_id = testing::open(folder_).manifest.contributors[0].contributor_id;
  auto moved = move_to_new_machine(signing(), folder_, std::nullopt, true, warnings_.sink());
  ASSERT_TRUE(moved.ok()) << moved.error().chain();
  EXPECT_TRUE(moved->detail.ends_with(")., old key removed from OS secure storage")) << moved->detail;
  EXPECT_FALSE(core::keystore::load_key(keyring(), old_id).ok());
  EXPECT_EQ(testing::open(folder_).manifest.contributors[1].device_label, std::nullopt);
  EXPECT_TRUE(warnings_.lines.empty());
  // Verification takes the contributors from the manifest and the ledger entries, not the key
  // store, so the history still checks out after the old private key is removed.
  EXPECT_FALSE(verify(folder_).issue.has_value());
}

TEST_F(KeyChange, MovingWithoutAWorkingKeyChangesNothing) {
  const core::OpenedProject before = testing::open(folder_);
  ASSERT_TRUE(core::keystore::delete_key(keyring(), before.manifest.contributors[0].contributor_id).ok());
  auto moved = move_to_new_machine(signing(), folder_, std::nullopt, false, warnings_.sink());
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message.rfind("no signing key found in OS secure storage", 0), 0u);
  const core::OpenedProject after = testing::open(folder_);
  // Whole manifests and entry lists are compared, so a contributor added before the missing key
  // was noticed would show up here.
  EXPECT_EQ(after.manifest, before.manifest);
  EXPECT_EQ(after.entries, before.entries);
}

TEST_F(KeyChange, ATornTailIsRepairedBeforeTheHandover) {
  const core::OpenedProject p = testing::open(folder_);
  {
    // Appends the start of an entry that breaks off inside a string, as an interrupted write would
    // leave it. The inner block keeps the file handle out of the rest of the test, and the file is
    // closed before the project is opened again.
    std::FILE* f = std::fopen(p.paths.ledger_path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("{\"entry_id\":\"half-writ", f);
    std::fclose(f);
  }
  // Confirms that the fragment is really seen as a torn tail. Without this check the test could
  // pass with nothing to repair.
  ASSERT_TRUE(testing::open(folder_).torn_tail.has_value());
  auto moved = move_to_new_machine(signing(), folder_, std::nullopt, false, warnings_.sink());
  ASSERT_TRUE(moved.ok()) << moved.error().chain();
  const core::OpenedProject after = testing::open(folder_);
  EXPECT_FALSE(after.torn_tail.has_value());
  // The two are the entry from SetUp and the handover. The fragment is not counted, and the chain
  // continues from the last complete entry.
  EXPECT_EQ(after.entries.size(), 2u);
  EXPECT_FALSE(verify(folder_).issue.has_value());
}

TEST_F(KeyChange, ANewIdentityIsRefusedWhileAnyKeyWorks) {
  const core::OpenedProject before = testing::open(folder_);
  // A recovery breaks the proof of continuity, so it is refused as long as one recorded
  // contributor still has a key. The message names that contributor and points to the command that
  // keeps the proof.
  auto recovered = start_new_identity(signing(), folder_, "Ada B");
  ASSERT_FALSE(recovered.ok());
  const core::Contributor& c = before.manifest.contributors[0];
  EXPECT_EQ(
      recovered.error().message,
      "a signing key is already available for this project (contributor Ada, " + c.contributor_id +
          ") — recover-identity is only for when every recorded contributor's key is truly unrecoverable. "
          "Use `tamsel rotate-key` instead, which can prove continuity with the working key.");
  const core::OpenedProject after = testing::open(folder_);
  EXPECT_EQ(after.manifest, before.manifest);
  EXPECT_EQ(after.entries, before.entries);
}

TEST_F(KeyChange, ANewIdentityNamesEveryLostContributorAndVerifiesWithItsBreak) {
  // Three recorded contributors, then every key is lost.
  ASSERT_TRUE(move_to_new_machine(signing(), folder_, std::nullopt, false, warnings_.sink()).ok());
  ASSERT_TRUE(move_to_new_machine(signing(), folder_, std::nullopt, false, warnings_.sink()).ok());
  const auto contributors = testing::open(folder_).manifest.contributors;
  // One contributor comes from SetUp and one from each of the two moves. The list is copied here
  // because the ids are needed after the keys are gone.
  ASSERT_EQ(contributors.size(), 3u);
  for (const auto& c : contributors)
    ASSERT_TRUE(core::keystore::delete_key(keyring(), c.contributor_id).ok());

  auto recovered = start_new_identity(signing(), folder_, "Ada (new laptop)");
  ASSERT_TRUE(recovered.ok()) << recovered.error().chain();

  const core::OpenedProject p = testing::open(folder_);
  ASSERT_EQ(p.manifest.contributors.size(), 4u);
  const core::Contributor& added = p.manifest.contributors[3];
  EXPECT_EQ(added.display_name, "Ada (new laptop)");
  EXPECT_EQ(added.device_label, std::nullopt);
  const core::LedgerEntry& entry = p.entries.back();
  EXPECT_EQ(entry.event_type, core::EventType::IdentityRecovery);
  // With no earlier key left to sign, the recovery entry is signed by the new identity itself. A
  // handover entry, in contrast, carries the old contributor's id.
  EXPECT_EQ(entry.contributor_id, added.contributor_id);
  // The ids are expected in manifest order, both in the entry's list and in its note.
  const std::vector<std::string> lost = {contributors[0].contributor_id, contributors[1].contributor_id,
                                         contributors[2].contributor_id};
  ASSERT_TRUE(entry.identity_recovery.has_value());
  EXPECT_EQ(entry.identity_recovery->unrecoverable_contributor_ids, lost);
  EXPECT_EQ(
      entry.notes,
      std::optional<std::string>(
          "Identity recovery: no cryptographic continuity with prior contributor(s) " + lost[0] + ", " +
          lost[1] + ", " + lost[2] +
          " — their signing key(s) were unavailable on this device (lost, wiped, or a different "
          "machine/user account). All prior entries remain independently verifiable against their original "
          "keys; nothing before this entry was altered."));
  EXPECT_EQ(
      recovered->headline,
      "Recovered access with a new identity. This does NOT prove it's a continuation of the same history; "
      "that gap is recorded openly, not hidden.");
  EXPECT_EQ(recovered->detail, "New signing identity " + added.contributor_id.substr(0, 8) + " (entry " +
                                   entry.entry_hash.substr(0, 12) +
                                   "), with no cryptographic link to the previous one.");

  const core::ChainReport report = verify(folder_);
  EXPECT_FALSE(report.issue.has_value()) << report.issue->fmt();
  EXPECT_EQ(report.entries_verified, p.entries.size());
  // The break is given as a zero-based position. SetUp signs one entry, the two moves add two and
  // the recovery a fourth, so the last position is 4 - 1 = 3. A break is reported separately and
  // does not count as an issue, so verification still succeeds and covers all four entries.
  EXPECT_EQ(report.recovery_breaks, std::vector<std::uint64_t>{p.entries.size() - 1});

  // The new identity signs from now on.
  EXPECT_EQ(testing::sign_entry(folder_).contributor_id, added.contributor_id);
  EXPECT_FALSE(verify(folder_).issue.has_value());
}

TEST_F(KeyChange, KeysARecoveryNamesNeverSignAgainEvenWhenTheyTurnUp) {
  const std::string lost_id = testing::open(folder_).manifest.contributors[0].contributor_id;
  // The key has to be read before it is deleted, because it is put back later to play the part of
  // a key that turns up again.
  auto lost_key = core::keystore::load_key(keyring(), lost_id);
  ASSERT_TRUE(lost_key.ok());
  ASSERT_TRUE(core::keystore::delete_key(keyring(), lost_id).ok());
  ASSERT_TRUE(start_new_identity(signing(), folder_, "Ada (new laptop)").ok());
  const std::string recovered_id = testing::open(folder_).manifest.contributors[1].contributor_id;

  // The lost key is found again (an old backup restored), and the new identity's key is gone.
  ASSERT_TRUE(core::keystore::store_key(keyring(), lost_id, lost_key->view()).ok());
  ASSERT_TRUE(core::keystore::delete_key(keyring(), recovered_id).ok());
  const core::OpenedProject before = testing::open(folder_);

  // The lost key is in the store again, yet it does not count, because the recovery entry in the
  // ledger names its contributor. Were it accepted, someone holding a key declared lost could go
  // on signing.
  EXPECT_FALSE(check_signing_key(keyring(), before));
  auto signer = find_signer(keyring(), before);
  ASSERT_FALSE(signer.ok());
  // The number is that of the recorded contributors, not of the keys in the store: the original
  // one and the recovered one make 2.
  EXPECT_EQ(signer.error().message.rfind("no signing key found in OS secure storage for any of this "
                                         "project's 2 recorded contributor(s).",
                                         0),
            0u);
  auto moved = move_to_new_machine(signing(), folder_, std::nullopt, false, warnings_.sink());
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message.rfind("no signing key found", 0), 0u);
  // The refused move must leave the ledger as it was.
  EXPECT_EQ(testing::open(folder_).entries, before.entries);

  // Only a new recovery helps; it names both earlier contributors, and its identity signs.
  auto again = start_new_identity(signing(), folder_, "Ada (third laptop)");
  ASSERT_TRUE(again.ok()) << again.error().chain();
  const core::OpenedProject after = testing::open(folder_);
  ASSERT_TRUE(after.entries.back().identity_recovery.has_value());
  // The first id is named again although the earlier recovery already listed it, so each recovery
  // gives the full list of contributors before it.
  EXPECT_EQ(after.entries.back().identity_recovery->unrecoverable_contributor_ids,
            (std::vector<std::string>{lost_id, recovered_id}));
  EXPECT_EQ(testing::sign_entry(folder_).contributor_id, after.manifest.contributors[2].contributor_id);
  EXPECT_FALSE(verify(folder_).issue.has_value());
  (void)core::keystore::delete_key(keyring(), lost_id);
}

TEST_F(KeyChange, CheckSigningKeyTellsWhetherAnyKeyIsHere) {
  auto moved = move_to_new_machine(signing(), folder_, std::nullopt, false, warnings_.sink());
  ASSERT_TRUE(moved.ok());
  const auto contributors = testing::open(folder_).manifest.contributors;
  // After the move both keys are present. They are then deleted one at a time, the newest first,
  // so the middle check shows that an earlier contributor's key is enough.
  EXPECT_TRUE(check_signing_key(keyring(), testing::open(folder_)));
  ASSERT_TRUE(core::keystore::delete_key(keyring(), contributors[1].contributor_id).ok());
  EXPECT_TRUE(check_signing_key(keyring(), testing::open(folder_)));
  ASSERT_TRUE(core::keystore::delete_key(keyring(), contributors[0].contributor_id).ok());
  // The answer turns false only when the last key is gone. The project is unchanged throughout;
  // only the store differs.
  EXPECT_FALSE(check_signing_key(keyring(), testing::open(folder_)));
}

TEST(FirstChars, CountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("abcdefghij", 8), "abcdefgh");
  // Each character here takes two bytes, so two characters come back as four bytes. Cutting at two
  // bytes would return only one, and an odd byte count would split a character and leave invalid
  // UTF-8.
  EXPECT_EQ(first_chars("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  // A text shorter than the limit comes back whole, without padding.
  EXPECT_EQ(first_chars("abc", 12), "abc");
}

}  // namespace
}  // namespace tamsel::ops

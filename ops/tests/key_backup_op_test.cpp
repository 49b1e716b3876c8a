/*
 * Exercises the backup of a project's signing key to a passphrase-protected file and its way back
 * into the key store. Each fixture test starts from a fresh session, writes a backup through
 * back_up, and then inspects the file, the project's manifest and the collected warnings. A
 * separate Python program opens some of the backups, so the format is not judged only by the code
 * that wrote it. The remaining cases cover refused restores, destinations that cannot be written,
 * the choice among several contributors, and a manifest that cannot be updated.
 */
#include "tamsel/ops/keys/key_backup_op.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "session_fixture.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/key_backup.hpp"
#include "tamsel/core/key_backup_file.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/ops/keys/key_restore.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/platform/process.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::ops::testing::signing;
using tamsel::testing::keyring;
using tamsel::testing::read_file;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// The last three bytes are the UTF-8 form of one non-ASCII character, so the C++ code and the
// Python program must derive the key from the same bytes, not just from the same ASCII text.
const core::SecretText& passphrase() {
  static const core::SecretText p("correct horse battery staple \xe2\x9c\x93");
  return p;
}

// A file that does not parse records a failure and yields an empty KeyBackupFile, so the caller
// carries on and its own comparisons may fail as well.
core::KeyBackupFile read_backup(const fs::path& path) {
  auto parsed = core::KeyBackupFile::deserialize(read_file(path));
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().chain());
  return parsed.ok() ? *parsed : core::KeyBackupFile{};
}

// The mask drops the file type bits and keeps the permission bits along with setuid, setgid and
// sticky. A comparison with 0600 therefore also fails if one of those three is set.
unsigned file_mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Opens the file with the independent Python program: Argon2id, XChaCha20-Poly1305, Ed25519.
void expect_python_opens(const fs::path& backup, const std::string& public_key, std::string_view pass) {
  // The script is looked up beside this source file through __FILE__, so the source tree must
  // still be in place when the test runs.
  const fs::path script = fs::path(__FILE__).parent_path() / "open_key_backup.py";
  TempDir scratch;
  // The passphrase is handed over in a file, and only the path of that file appears among the
  // arguments.
  write_file(scratch / "pass", std::string(pass));
  auto run = platform::process::run(
      "/usr/bin/python3", {script.string(), backup.string(), public_key, (scratch / "pass").string()});
  // ASSERT_TRUE returns from this helper only, not from the test that called it. It is needed here
  // because run is dereferenced just below.
  ASSERT_TRUE(run.ok()) << run.error().chain();
  EXPECT_TRUE(run->succeeded()) << run->err;
  EXPECT_EQ(run->out, "ok\n");
}

// Holds one session titled "Night Drive" with its own home and temporary folder. Tests that need a
// ledger entry sign it themselves.
class KeyBackup : public ::testing::Test {
 protected:
  void SetUp() override { made_ = testing::make_session(folder_, std::string("Night Drive")); }

  Result<fs::path> back_up(const fs::path& destination) {
    return back_up_key(keyring(), folder_, destination, passphrase(), warnings_.sink());
  }

  // Members are built in this order: home_ is in place before SetUp makes the session, and dir_
  // must come before folder_, whose initializer uses it.
  ScopedTamselHome home_;
  TempDir dir_;
  fs::path folder_ = dir_ / "Night Drive";
  core::InitOutcome made_;
  testing::Warnings warnings_;
};

TEST_F(KeyBackup, AnIndependentProgramOpensItAndItRestoresIntoAnEmptyStore) {
  testing::sign_entry(folder_);
  // Neither "backups" nor "deep" exists yet, so the backup has to create the missing parent
  // folders itself.
  const fs::path destination = dir_ / "backups" / "deep" / "night-drive-key-backup.json";
  auto written = back_up(destination);
  ASSERT_TRUE(written.ok()) << written.error().chain();
  EXPECT_EQ(*written, destination);
  EXPECT_TRUE(warnings_.lines.empty());
  EXPECT_EQ(file_mode(destination), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()), 1);

  // The project is opened after the backup, so this contributor already carries the backup date
  // that is checked further down.
  const core::Contributor who = testing::open(folder_).manifest.contributors.at(0);
  expect_python_opens(destination, who.public_key, passphrase().view());

  const core::KeyBackupFile file = read_backup(destination);
  EXPECT_EQ(file.format, "tamsel-key-backup");
  EXPECT_EQ(file.version, 1u);
  EXPECT_EQ(file.work_id, made_.work_id);
  EXPECT_EQ(file.project_title, "Night Drive");
  EXPECT_EQ(file.contributor_id, who.contributor_id);
  EXPECT_EQ(file.display_name, "Ada");
  EXPECT_EQ(file.key_created_at, who.key_created_at);
  // The salt differs from backup to backup, so the expected value borrows it from the file. This
  // line pins the other KDF parameters, and the next one checks the salt's length.
  EXPECT_EQ(file.kdf, (core::KdfParams{"argon2id", file.kdf.salt, 19456, 2, 1}));
  EXPECT_EQ(file.kdf.salt.size(), 24u);
  EXPECT_EQ(file.nonce.size(), 32u);
  EXPECT_EQ(file.ciphertext.size(), 80u);
  // The file ends with the closing brace itself, without a trailing newline.
  EXPECT_EQ(read_file(destination).back(), '}');
  ASSERT_TRUE(who.key_backed_up_at.has_value());
  EXPECT_TRUE(core::timestamp::parse_rfc3339(*who.key_backed_up_at).has_value());

  // This computer loses the key; the backup brings it back, once.
  ASSERT_TRUE(core::keystore::delete_key(keyring(), who.contributor_id).ok());
  ASSERT_FALSE(core::keystore::load_key(keyring(), who.contributor_id).ok());
  auto restored = restore_key(keyring(), folder_, destination, passphrase());
  ASSERT_TRUE(restored.ok()) << restored.error().chain();
  // The returned bool tells whether the key was already in the store: false just after the
  // deletion, true on the second call.
  EXPECT_FALSE(*restored);
  auto again = restore_key(keyring(), folder_, destination, passphrase());
  ASSERT_TRUE(again.ok()) << again.error().chain();
  EXPECT_TRUE(*again);

  // A take signed afterwards verifies.
  const core::LedgerEntry next = testing::sign_entry(folder_);
  // The same contributor id shows that signing went on with the restored key and that no new
  // identity was added.
  EXPECT_EQ(next.contributor_id, who.contributor_id);
  const core::OpenedProject project = testing::open(folder_);
  const core::ChainReport report = core::verify::verify_chain(project.manifest.contributors, project.entries);
  // The text after << is evaluated only when the expectation fails, so issue is dereferenced only
  // when it holds a value.
  EXPECT_FALSE(report.issue.has_value()) << report.issue->fmt();
  // One entry was signed before the backup and one after the restore, which makes two.
  EXPECT_EQ(report.entries_verified, 2u);
}

TEST_F(KeyBackup, RestoreRefusesAWrongPassphraseAndChangesNothing) {
  const fs::path destination = dir_ / "key.json";
  ASSERT_TRUE(back_up(destination).ok());
  const std::string id = testing::open(folder_).manifest.contributors.at(0).contributor_id;
  // The key is removed first. Otherwise the last check could not tell a refused restore from a key
  // that had been there all along.
  ASSERT_TRUE(core::keystore::delete_key(keyring(), id).ok());
  auto restored = restore_key(keyring(), folder_, destination, core::SecretText("not the passphrase"));
  ASSERT_FALSE(restored.ok());
  EXPECT_NE(
      restored.error().chain().find("couldn't open this backup — wrong passphrase, or the file is corrupted"),
      std::string::npos)
      << restored.error().chain();
  EXPECT_FALSE(core::keystore::load_key(keyring(), id).ok());
}

TEST_F(KeyBackup, TwoBackupsShareNoSaltNonceOrCiphertextAndBothOpen) {
  ASSERT_TRUE(back_up(dir_ / "one.json").ok());
  ASSERT_TRUE(back_up(dir_ / "two.json").ok());
  const auto one = read_backup(dir_ / "one.json");
  const auto two = read_backup(dir_ / "two.json");
  // Salt and nonce must be fresh for each backup, even with the same key and passphrase, since
  // reusing a nonce under one encryption key breaks XChaCha20-Poly1305. The final comparison shows
  // that both files still hold the same signing key.
  EXPECT_NE(one.kdf.salt, two.kdf.salt);
  EXPECT_NE(one.nonce, two.nonce);
  EXPECT_NE(one.ciphertext, two.ciphertext);
  auto a = core::key_backup::open_backup(one, passphrase().view());
  auto b = core::key_backup::open_backup(two, passphrase().view());
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(a->equals(b->view()));
}

TEST_F(KeyBackup, AlteredIdentityMembersDoNotOpen) {
  ASSERT_TRUE(back_up(dir_ / "key.json").ok());
  const auto file = read_backup(dir_ / "key.json");
  // Each round flips the lowest bit of the first character of one id, the contributor's and then
  // the work's; a '4' would become a '5', for example. The ciphertext stays untouched, so opening
  // can fail only if the ids are bound to it. The error reads the same as for a wrong passphrase.
  for (int which = 0; which < 2; ++which) {
    core::KeyBackupFile altered = file;
    (which == 0 ? altered.contributor_id : altered.work_id)[0] ^= 1;
    auto opened = core::key_backup::open_backup(altered, passphrase().view());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message,
              "couldn't open this backup — wrong passphrase, or the file is corrupted");
  }
}

TEST_F(KeyBackup, AnUntitledSessionWritesAnEmptyTitle) {
  ASSERT_TRUE(core::store::update_manifest(testing::open(folder_).paths, [](core::WorkManifest& m) -> Status {
                m.title.reset();
                return {};
              }).ok());
  ASSERT_TRUE(back_up(dir_ / "key.json").ok());
  // The member stays in the file with an empty string instead of being left out or written as
  // null. The search covers the exact spacing and the comma after it.
  EXPECT_NE(read_file(dir_ / "key.json").find("\"project_title\": \"\","), std::string::npos);
}

TEST_F(KeyBackup, ReplacesTheChosenFileWholeWithOwnerOnlyAccess) {
  const fs::path destination = dir_ / "key.json";
  // The old file gets mode 0644 explicitly, whatever the umask, so the 0600 found afterwards shows
  // that the replacement does not inherit the old permissions.
  write_file(destination, "an older backup that is much longer than any new one could be ........");
  ::chmod(destination.c_str(), 0644);
  ASSERT_TRUE(back_up(destination).ok());
  EXPECT_EQ(file_mode(destination), 0600u);
  EXPECT_EQ(read_backup(destination).format, "tamsel-key-backup");
}

TEST_F(KeyBackup, AFolderAtTheDestinationIsNotReplaced) {
  const fs::path destination = dir_ / "taken";
  write_file(destination / "inside.txt", "mine");
  auto written = back_up(destination);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "failed to write " + destination.string());
  EXPECT_EQ(read_file(destination / "inside.txt"), "mine");
  // The two entries are the session folder and "taken". A temporary file left behind by the failed
  // write would make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST_F(KeyBackup, AParentThatIsAFileCannotBeCreated) {
  write_file(dir_ / "plain", "x");
  auto written = back_up(dir_ / "plain" / "sub" / "key.json");
  ASSERT_FALSE(written.ok());
  // "plain" is a regular file, so no folder can be made below it. The error names the folder that
  // could not be created, not the backup file.
  EXPECT_EQ(written.error().message, "failed to create " + (dir_ / "plain" / "sub").string());
}

TEST_F(KeyBackup, BacksUpTheLatestWorkingContributorOnly) {
  // The false keeps the previous key, so both contributors have a working key and the backup has a
  // real choice to make.
  ASSERT_TRUE(move_to_new_machine(signing(), folder_, std::string("Studio B"), false, warnings_.sink()).ok());
  auto contributors = testing::open(folder_).manifest.contributors;
  ASSERT_EQ(contributors.size(), 2u);

  ASSERT_TRUE(back_up(dir_ / "latest.json").ok());
  EXPECT_EQ(read_backup(dir_ / "latest.json").contributor_id, contributors[1].contributor_id);
  // The manifest is read again because contributors was copied before the backup. Only the
  // contributor whose key was saved gets a date.
  auto after = testing::open(folder_).manifest.contributors;
  EXPECT_EQ(after[0].key_backed_up_at, std::nullopt);
  EXPECT_TRUE(after[1].key_backed_up_at.has_value());

  // With only the earlier key present, that one is backed up.
  ASSERT_TRUE(core::keystore::delete_key(keyring(), contributors[1].contributor_id).ok());
  ASSERT_TRUE(back_up(dir_ / "earlier.json").ok());
  EXPECT_EQ(read_backup(dir_ / "earlier.json").contributor_id, contributors[0].contributor_id);
  EXPECT_TRUE(testing::open(folder_).manifest.contributors[0].key_backed_up_at.has_value());
}

TEST_F(KeyBackup, WithoutAnyKeyNothingIsWritten) {
  const std::string id = testing::open(folder_).manifest.contributors.at(0).contributor_id;
  ASSERT_TRUE(core::keystore::delete_key(keyring(), id).ok());
  auto written = back_up(dir_ / "key.json");
  ASSERT_FALSE(written.ok());
  // rfind with position 0 can match only at the start of the text, so a result of 0 means that the
  // message begins with this prefix.
  EXPECT_EQ(
      written.error().message.rfind("no signing key found in OS secure storage for any of this project's 1 "
                                    "recorded contributor(s).",
                                    0),
      0u);
  EXPECT_FALSE(fs::exists(dir_ / "key.json"));
}

TEST_F(KeyBackup, AManifestThatCannotBeUpdatedOnlyWarns) {
  // Another writer holds the ledger lock for longer than the update waits.
  const core::ProjectPaths paths = testing::open(folder_).paths;
  // The lock is taken after the paths are known and kept in held for the rest of the test. The
  // backup file needs no ledger lock, so it is written, and only the later manifest update fails.
  // That is reported as one warning while the call itself still succeeds.
  auto held = core::fsutil::acquire_lock_file(paths.ledger_path);
  ASSERT_TRUE(held.ok());
  auto written = back_up(dir_ / "key.json");
  ASSERT_TRUE(written.ok()) << written.error().chain();
  ASSERT_EQ(warnings_.lines.size(), 1u);
  EXPECT_EQ(
      warnings_.lines[0].rfind("WARNING: backup saved to " + (dir_ / "key.json").string() +
                                   ", but failed to record the backup date in this project's manifest: ",
                               0),
      0u)
      << warnings_.lines[0];
  EXPECT_NE(warnings_.lines[0].find("(the backup itself is still fully valid)"), std::string::npos);
  expect_python_opens(dir_ / "key.json", testing::open(folder_).manifest.contributors[0].public_key,
                      passphrase().view());
}

}  // namespace
}  // namespace tamsel::ops

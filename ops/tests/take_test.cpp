/*
 * Follows a take from files on disk to one signed ledger entry, with or without copies in the
 * content store. sign_take starts from a folder, finds the project files itself and adds the
 * confirmed extras; record_take is handed an open project, a signer and a finished file list. The
 * take tests build a Session, write files that look settled, record them, and then open the
 * session again to judge what reached the disk. Warnings and notices go to standard error, which
 * is captured around the call where a test checks them. The remaining tests cover the recorded
 * path text and the storage milestones.
 */
#include "tamsel/ops/take/take.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "session_fixture.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/ops/take/fingerprint.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::ops::testing::signing;
using tamsel::testing::keyring;
using namespace std::chrono_literals;
using tamsel::testing::read_file;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// Hashes with the system's own tool, so that the expected value does not come from the code under
// test. The tool prints the 64 hex digits first, and reading stops there. The quotes are needed
// for the space in "My Song".
std::string sha256sum(const fs::path& path) {
  const std::string cmd = "sha256sum '" + path.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::array<char, 65> out{};
  const size_t n = std::fread(out.data(), 1, 64, p);
  ::pclose(p);
  return std::string(out.data(), n);
}

// Written long enough ago to count as settled at once.
void write_quiet(const fs::path& p, const std::string& content) {
  write_file(p, content);
  // Counts back from the time the file system has just given the file, so no second clock comes
  // into it.
  fs::last_write_time(p, fs::last_write_time(p) - 10s);
}

// A session folder made a project with a signing key in the (throwaway) credential store.
struct Session {
  // Built before the project is made and destroyed last, so the scoped home is in place for the
  // whole life of the session.
  ScopedTamselHome home;
  TempDir dir;
  fs::path folder;
  // The flag becomes the session's own setting for keeping copies, which applies when a take does
  // not say otherwise. The folder's name has a space in it, which the paths must survive.
  Session(bool store_blobs = false) : folder(dir / "My Song") {
    fs::create_directories(folder);
    auto init = core::store::init_project(keyring(), folder, "Tester", std::string("My Song"), store_blobs);
    EXPECT_TRUE(init.ok()) << init.error().chain();
  }
  // Reads the session from disk on each call, so a test sees what was really written and not what
  // an earlier object remembers.
  core::OpenedProject open() const {
    auto p = core::store::open_project(folder);
    EXPECT_TRUE(p.ok()) << p.error().chain();
    return std::move(p).value();
  }
  // The body runs before the members are destroyed, so the home and the folder can still be read.
  // The contributors come from the manifest because a test may have added some, and the result of
  // a deletion is ignored because a test may have deleted the key already.
  ~Session() {
    auto p = core::store::open_project(folder);
    if (p.ok()) {
      for (const auto& c : p->manifest.contributors)
        (void)core::keystore::delete_key(keyring(), c.contributor_id);
    }
  }
};

// A saved session's files as the watch records them.
TakeInputs saved(std::vector<fs::path> files, bool keep_copies) {
  // The event type differs from the ManualCheckpoint of a take signed by hand; the key-change test
  // relies on that to see whether the take was appended.
  return {std::move(files), std::nullopt, keep_copies, core::EventType::SessionSave};
}

Result<TakeSignedTexts> sign(const fs::path& folder, std::vector<fs::path> extra,
                             std::optional<std::string> notes, std::optional<bool> keep) {
  // keep has three states: true asks for copies even in a session made without them, and an unset
  // value leaves it to the session's setting.
  return sign_take(signing(), folder, {std::move(extra), std::move(notes), keep});
}

TEST(SignTake, RecordsProjectFileAndConfirmedAudioAsOneManualCheckpoint) {
  Session s;
  write_quiet(s.folder / "Song.als", "ableton project");
  // Neither a project file nor confirmed by the user, so it must not be counted: the summary says
  // 2 files, not 3.
  write_quiet(s.folder / "notes.txt", "not a project file");
  write_quiet(s.folder / "Audio" / "take1.wav", "RIFF audio");
  auto r = sign(s.folder, {s.folder / "Audio" / "take1.wav"}, std::string("verse idea"), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->summary, "Saved 2 file(s).");

  const auto p = s.open();
  ASSERT_EQ(p.entries.size(), 1u);
  const auto& e = p.entries[0];
  // The status shows the first 12 characters of the entry's hash, so it can be matched with the
  // ledger.
  EXPECT_EQ(r->status, "Saved and signed as ledger entry " + e.entry_hash.substr(0, 12) + ".");
  EXPECT_EQ(e.event_type, core::EventType::ManualCheckpoint);
  EXPECT_EQ(e.notes, std::optional<std::string>("verse idea"));
  ASSERT_TRUE(e.daw_context.has_value());
  EXPECT_EQ(e.daw_context->daw_name, std::optional<std::string>("Ableton Live"));
  EXPECT_EQ(e.daw_context->os, "linux");
  ASSERT_EQ(e.content_refs.size(), 2u);
  // The project file comes first and the confirmed extra after it; the checks by index rest on
  // this order.
  EXPECT_EQ(e.content_refs[0].content_type, core::ContentType::DawSession);
  EXPECT_EQ(e.content_refs[0].storage.local_path, "Song.als");
  EXPECT_EQ(e.content_refs[0].sha256_hash, sha256sum(s.folder / "Song.als"));
  EXPECT_EQ(e.content_refs[0].byte_size, 15u);
  EXPECT_EQ(e.content_refs[1].content_type, core::ContentType::AudioBounce);
  EXPECT_EQ(e.content_refs[1].storage.local_path, "Audio/take1.wav");
  for (const auto& ref : e.content_refs) {
    // The session was made without copies and the take did not ask for them, so the files are only
    // described, and the objects folder holds nothing under their hashes.
    EXPECT_EQ(ref.storage.location, "local_only");
    EXPECT_FALSE(ref.storage.encrypted);
    EXPECT_FALSE(ref.perceptual_fingerprint.has_value());
    EXPECT_EQ(ref.ref_id.size(), 36u);
  }
  EXPECT_NE(e.content_refs[0].ref_id, e.content_refs[1].ref_id);
  // The manifest moves along with the ledger: its sequence is the number of entries and its head
  // is the hash of the last one.
  EXPECT_EQ(p.manifest.current_sequence, 1u);
  EXPECT_EQ(p.manifest.current_head_hash, std::optional<std::string>(e.entry_hash));
  EXPECT_FALSE(fs::exists(p.paths.objects_dir / e.content_refs[0].sha256_hash));
}

TEST(SignTake, ReportsTheIncompleteLineItCutAndNothingWhenThereWasNone) {
  Session s;
  write_quiet(s.folder / "Song.als", "ableton project");
  auto first = sign(s.folder, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  EXPECT_FALSE(first->repaired.has_value()) << "a whole ledger is cut nowhere";

  const fs::path ledger = s.open().paths.ledger_path;
  const std::string partial = "{\"entry_id\":\"cut-off";
  {
    std::ofstream out(ledger, std::ios::app | std::ios::binary);
    out << partial;
  }
  ::testing::internal::CaptureStderr();
  auto second = sign(s.folder, {}, std::string("after the crash"), std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second.ok()) << second.error().chain();
  ASSERT_TRUE(second->repaired.has_value());
  EXPECT_EQ(second->repaired->line_number, 2u);
  // The discarded text is handed back byte for byte, so the caller can still show what was cut.
  EXPECT_EQ(second->repaired->raw, partial);
  EXPECT_NE(err.find("WARNING: ledger.jsonl line 2 is incomplete"), std::string::npos) << err;
  const auto p = s.open();
  // A fresh open finds no torn tail, so the partial line was cut from the file and not merely
  // skipped in memory.
  EXPECT_FALSE(p.torn_tail.has_value());
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[1].notes, std::optional<std::string>("after the crash"));
}

TEST(SignTake, KeepsCopiesWhenAskedAndRecordsOutsideFilesByFullPath) {
  Session s;
  TempDir elsewhere;
  write_quiet(s.folder / "Song.rpp", "reaper project");
  write_quiet(elsewhere / "bounce.wav", "reaper project");  // same content: one object
  const fs::path outside = elsewhere / "bounce.wav";
  // The session was made without copies; the explicit true overrides that for this take.
  auto r = sign(s.folder, {outside}, std::nullopt, true);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  const auto p = s.open();
  const auto& e = p.entries.at(0);
  EXPECT_EQ(e.daw_context->daw_name, std::optional<std::string>("Reaper"));
  EXPECT_FALSE(e.notes.has_value());
  EXPECT_EQ(e.content_refs.at(1).storage.local_path, outside.string());
  for (const auto& ref : e.content_refs) EXPECT_EQ(ref.storage.location, "blob_store");
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(p.paths.objects_dir))
    names.push_back(f.path().filename().string());
  // Two references but one object: an object is named by the hash of its content, so equal files
  // share it.
  EXPECT_EQ(names, std::vector<std::string>{e.content_refs[0].sha256_hash});
  EXPECT_EQ(read_file(p.paths.objects_dir / names[0]), "reaper project");
}

TEST(SignTake, OnlyConfirmedAudioGivesNoDawName) {
  Session s;
  write_quiet(s.folder / "mix.flac", "flac");
  auto r = sign(s.folder, {s.folder / "mix.flac"}, std::nullopt, false);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  const auto e = s.open().entries.at(0);
  // The name comes from the project files in the take. With audio alone there is nothing to derive
  // it from, but the system is still recorded.
  EXPECT_FALSE(e.daw_context->daw_name.has_value());
  EXPECT_EQ(e.daw_context->os, "linux");
}

TEST(SignTake, FailsBeforeReadingAnythingWhenThereIsNothingToRecord) {
  Session s;
  write_quiet(s.folder / "readme.txt", "x");
  auto r = sign(s.folder, {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  // Compares the whole chain, so the message must stand alone with no further cause attached.
  EXPECT_EQ(r.error().chain(), "no known DAW project files found in " + s.folder.string());
  EXPECT_TRUE(s.open().entries.empty());
}

TEST(SignTake, FailsWithoutAKeyForAnyContributor) {
  Session s;
  write_quiet(s.folder / "Song.rpp", "x");
  // The manifest still lists the contributor after its key is gone, which is why the message below
  // speaks of 1 recorded contributor.
  for (const auto& c : s.open().manifest.contributors)
    ASSERT_TRUE(core::keystore::delete_key(keyring(), c.contributor_id).ok());
  auto r = sign(s.folder, {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  // A search from position 0 that gives 0 means the message starts with this text; what follows is
  // left open.
  EXPECT_EQ(r.error().message.rfind("no signing key found in OS secure storage for any of this project's 1 "
                                    "recorded contributor(s).",
                                    0),
            0u)
      << r.error().chain();
}

TEST(SignTake, NotAProjectFolderFails) {
  ScopedTamselHome home;
  TempDir dir;
  auto r = sign(dir.path(), {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().chain().find("is not a tamsel project"), std::string::npos) << r.error().chain();
}

// An incomplete last ledger line is cut before the take is appended, and the user is told what was
// discarded on standard error.
TEST(SignTake, CutsATornTailAndWarnsBeforeAppending) {
  Session s;
  write_quiet(s.folder / "Song.rpp", "project");
  const fs::path ledger = s.open().paths.ledger_path;
  write_file(ledger, "{\"entry_id\":\"half-writ");
  ::testing::internal::CaptureStderr();
  auto r = sign(s.folder, {}, std::nullopt, std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(err.rfind("WARNING: ledger.jsonl line 1 is incomplete (", 0), 0u) << err;
  // The escaped bytes are a long dash in UTF-8. The message is matched in two parts because the
  // reason between the brackets is not fixed by this test.
  EXPECT_NE(
      err.find(
          ") \xE2\x80\x94 this is the signature of a process killed mid-write. Discarding the "
          "partial line and continuing; all prior entries are intact.\n  raw: {\"entry_id\":\"half-writ\n"),
      std::string::npos)
      << err;
  const auto p = s.open();
  EXPECT_FALSE(p.torn_tail);
  EXPECT_EQ(p.entries.size(), 1u);
}

// A file that is gone by the time it is read: nothing is appended, the error names it, and copies of
// the files before it stay sound objects.
TEST(SignTake, VanishedFileAppendsNothingAndKeepsEarlierCopies) {
  Session s(true);
  write_quiet(s.folder / "Song.rpp", "project v1");
  // Never created, so to the take it looks like a file that went away after it was chosen.
  const fs::path gone = s.folder / "Audio" / "gone.wav";
  ::testing::internal::CaptureStderr();
  auto r = sign(s.folder, {gone}, std::nullopt, std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "failed to store a copy of " + gone.string());
  EXPECT_NE(r.error().chain().find("I/O error at " + gone.string()), std::string::npos);
  // The check for settled files only warns and lets the take go on; it is the later copying step
  // that turns the missing file into an error.
  EXPECT_NE(err.find("WARNING: failed to check whether " + gone.string() + " is still being written: "),
            std::string::npos)
      << err;
  const auto p = s.open();
  EXPECT_TRUE(p.entries.empty());
  EXPECT_EQ(p.manifest.current_sequence, 0u);
  const std::string hash = sha256sum(s.folder / "Song.rpp");
  // The project file comes before the missing one and was already copied. Its object stays, whole
  // and under its right name, although no entry refers to it.
  EXPECT_EQ(read_file(p.paths.objects_dir / hash), "project v1");
  for (const auto& f : fs::directory_iterator(p.paths.objects_dir)) {
    // A result of 0 would mean that a name starts with the prefix of temporary copies; the failed
    // take must leave none behind.
    EXPECT_NE(f.path().filename().string().rfind(".tmp-", 0), 0u);
  }
}

TEST(RecordTake, SecondTakeChainsToTheFirstAndSharesEqualObjects) {
  Session s(true);
  write_quiet(s.folder / "Song.ptx", "pro tools");
  auto p = s.open();
  auto identity = core::keystore::find_signing_key(keyring(), p.manifest.contributors);
  ASSERT_TRUE(identity.ok());
  auto key = core::signing::key_from_secret(identity->secret_key.view());
  ASSERT_TRUE(key.ok());
  // Built by hand from the stored secret, and used for both takes together with the same open
  // project.
  const Signer signer{identity->contributor.contributor_id, std::move(key).value()};
  auto a = record_take(signing(), p, signer, saved({s.folder / "Song.ptx"}, true));
  ASSERT_TRUE(a.ok()) << a.error().chain();
  auto b = record_take(signing(), p, signer, saved({s.folder / "Song.ptx"}, true));
  ASSERT_TRUE(b.ok()) << b.error().chain();
  // Positions count from 0, so the second take stands at 1 and names the first one's hash as its
  // single parent.
  EXPECT_EQ(b->entry.causal_position, 1u);
  EXPECT_EQ(b->entry.parent_entry_hashes, std::vector<std::string>{a->entry.entry_hash});
  EXPECT_EQ(b->files, std::vector<fs::path>{s.folder / "Song.ptx"});
  EXPECT_EQ(s.open().entries.size(), 2u);
  EXPECT_EQ(p.manifest.current_sequence, 2u);  // the caller's manifest follows the appends
  std::size_t objects = 0;
  for ([[maybe_unused]] const auto& f : fs::directory_iterator(p.paths.objects_dir)) ++objects;
  EXPECT_EQ(objects, 1u);
}

// Runs `change` on a thread of its own while `file` keeps being rewritten, and rewrites it once more
// when the change is done: a take of the file started meanwhile appends only after the change.
std::thread while_saving(const fs::path& file, std::function<void()> change) {
  // Written here, before the thread starts, so the file is already fresh when the caller begins
  // its take. If the first write were left to the thread, the take could find the old, settled
  // file and finish before the change had begun.
  write_file(file, "saving");
  // Takes its own copies of the path and the change, because the thread outlives this call. The
  // inner thread may use references, since it is joined before they go.
  return std::thread([file, change = std::move(change)] {
    std::atomic<bool> done{false};
    std::thread saver([&] {
      for (int n = 0; !done.load(); ++n) {
        write_file(file, "saving " + std::to_string(n));
        // Writes again at short intervals so the modification time stays recent and a take that
        // waits for the file to settle keeps waiting.
        std::this_thread::sleep_for(50ms);
      }
      write_file(file, "saved");
    });
    // The change runs while the saver is still busy. The flag is set only after it returns, so the
    // last write, from which the file can settle, comes after the change.
    change();
    done.store(true);
    saver.join();
  });
}

TEST(RecordTake, AKeyChangeWhileTheFilesAreReadHandsTheTakeToTheSignerFoundNow) {
  struct Case {
    const char* name;
    // Changes the session's keys; returns the id that must sign the take, or "" when none may.
    std::function<std::string(const fs::path& folder)> change;
  };
  const auto contributors = [](const fs::path& folder) {
    auto p = core::store::open_project(folder);
    EXPECT_TRUE(p.ok());
    return p.ok() ? p->manifest.contributors : std::vector<core::Contributor>{};
  };
  // New contributors are added at the end of the manifest, so the last one is the identity that
  // the change has just made.
  const auto newest = [&](const fs::path& folder) { return contributors(folder).back().contributor_id; };
  const auto lose_every_key = [&](const fs::path& folder) {
    for (const auto& c : contributors(folder)) (void)core::keystore::delete_key(keyring(), c.contributor_id);
  };
  const std::vector<Case> cases{
      {"rotation keeping the old key",
       [&](const fs::path& folder) {
         // The false leaves the old key in the credential store, so two keys are there to find and
         // the take must still go to the new contributor.
         EXPECT_TRUE(
             move_to_new_machine(signing(), folder, std::nullopt, false, [](const std::string&) {}).ok());
         return newest(folder);
       }},
      {"rotation removing the old key",
       [&](const fs::path& folder) {
         EXPECT_TRUE(
             move_to_new_machine(signing(), folder, std::nullopt, true, [](const std::string&) {}).ok());
         return newest(folder);
       }},
      {"identity recovery",
       [&](const fs::path& folder) {
         // The recovery starts from a session whose keys are lost, so they are deleted first.
         lose_every_key(folder);
         EXPECT_TRUE(start_new_identity(signing(), folder, "Tester again").ok());
         return newest(folder);
       }},
      {"identity recovery whose key is lost as well, the old key found again",
       [&](const fs::path& folder) {
         const auto first = contributors(folder).front().contributor_id;
         // Kept in memory while the store is emptied twice, then put back. In the end the store
         // holds a key of the first contributor, but the recovery has replaced that identity, so
         // the take must fail and not be signed with it.
         auto old_key = core::keystore::load_key(keyring(), first);
         EXPECT_TRUE(old_key.ok());
         lose_every_key(folder);
         EXPECT_TRUE(start_new_identity(signing(), folder, "Tester again").ok());
         lose_every_key(folder);
         EXPECT_TRUE(core::keystore::store_key(keyring(), first, old_key->view()).ok());
         return std::string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    const fs::path song = s.folder / "Song.rpp";
    write_quiet(song, "v1");
    auto p = s.open();
    auto signer = find_signer(keyring(), p);
    ASSERT_TRUE(signer.ok()) << signer.error().chain();

    // Written by the other thread and read only after the join below, which is what makes the
    // plain string enough.
    std::string expected;
    std::thread changer = while_saving(song, [&] { expected = c.change(s.folder); });
    // Both the project and the signer date from before the change, so the take has to notice by
    // itself that the signer no longer fits.
    auto take = record_take(signing(), p, *signer, saved({song}, false));
    changer.join();

    const core::OpenedProject after = s.open();
    // True when something was appended after the take. A take at position 0 in a ledger of 2
    // entries gives 1 < 2, so the change came second; a take at position 1 gives 2 < 2, which is
    // false, and the checks below apply.
    if (take.ok() && take->entry.causal_position + 1 < after.entries.size()) {
      // The saver was held up long enough (a loaded machine) for the file to settle before the
      // change landed: the take went first, signed by the key it was given, and the change after it.
      EXPECT_EQ(take->entry.contributor_id, signer->contributor_id);
      const auto report = core::verify::verify_chain(after.manifest.contributors, after.entries);
      EXPECT_FALSE(report.issue.has_value()) << report.issue->fmt();
      continue;
    }
    if (expected.empty()) {
      ASSERT_FALSE(take.ok());
      EXPECT_EQ(take.error().message.rfind("no signing key found in OS secure storage", 0), 0u)
          << take.error().chain();
      // The last entry belongs to the key change, so the refused take has appended nothing.
      EXPECT_NE(after.entries.back().event_type, core::EventType::SessionSave);
      continue;
    }
    ASSERT_TRUE(take.ok()) << take.error().chain();
    EXPECT_EQ(take->entry.contributor_id, expected);
    EXPECT_EQ(after.entries.back(), take->entry);
    // The caller's project holds the history as read when the signer was looked up again.
    std::vector<core::LedgerEntry> known = p.entries;
    // The take's own entry is not in the caller's list, so it is added here before the comparison
    // with the ledger on disk.
    known.push_back(take->entry);
    EXPECT_EQ(known, after.entries);
    const auto report = core::verify::verify_chain(after.manifest.contributors, after.entries);
    EXPECT_FALSE(report.issue.has_value()) << report.issue->fmt();
  }
}

TEST(LocalPath, RelativeInsideTheFolderElseAsGiven) {
  TempDir dir;
  write_file(dir / "s" / "Audio" / "t.wav", "x");
  write_file(dir / "other.wav", "x");
  fs::create_directory_symlink(dir / "s", dir / "link");
  EXPECT_EQ(local_path_text(dir / "s", dir / "s" / "Audio" / "t.wav"), "Audio/t.wav");
  // The folder is given through a link and the file by its real path. Both are resolved before
  // they are compared, so the file still counts as inside.
  EXPECT_EQ(local_path_text(dir / "link", dir / "s" / "Audio" / "t.wav"), "Audio/t.wav");
  EXPECT_EQ(local_path_text(dir / "s", dir / "other.wav"), (dir / "other.wav").string());
  // A path that does not resolve is compared as given.
  EXPECT_EQ(local_path_text(dir / "s", dir / "s" / "missing.rpp"), "missing.rpp");
  // The link in the folder resolves to "s", but the missing file keeps its path through "link".
  // The two no longer share a start, so the full path is given back.
  EXPECT_EQ(local_path_text(dir / "link", dir / "link" / "missing.rpp"),
            (dir / "link" / "missing.rpp").string());
}

// Every file made canonical on its own, as the recorded path is defined: the reference the resolver
// that works out each folder once is checked against.
std::string local_path_one_by_one(const fs::path& folder, const fs::path& file) {
  // Splits a path into its components and drops empty ones, such as a trailing slash leaves, so
  // "s" and "s/" compare equal.
  const auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p)
      if (!c.empty()) out.push_back(c);
    return out;
  };
  const auto base = parts(canonical_or_given(folder));
  const auto full = parts(canonical_or_given(file));
  // Compares whole components, so a folder "s" is not taken for the start of "song". A file
  // outside gives the path as it was passed in, not its resolved form.
  if (full.size() < base.size() || !std::equal(base.begin(), base.end(), full.begin()))
    return core::utf8::lossy(file.native());
  std::string out;
  // Joins what follows the folder: with the folder /t/s, the file /t/s/Audio/t.wav gives
  // "Audio/t.wav", and the folder itself gives an empty text.
  for (std::size_t i = base.size(); i < full.size(); ++i) {
    if (!out.empty()) out += '/';
    out += core::utf8::lossy(full[i].native());
  }
  return out;
}

TEST(LocalPath, ManyFilesGiveWhatEachFileAloneGives) {
  TempDir dir;
  const fs::path s = dir / "s";
  write_file(s / "Audio" / "t.wav", "x");
  write_file(s / "song.rpp", "x");
  // The byte 0xff never occurs in valid UTF-8, so this name cannot be recorded as it stands and
  // has to go through the lossy conversion.
  write_file(s / "Bad\xff name.wav", "x");
  write_file(dir / "outside" / "o.wav", "x");
  fs::create_directory_symlink(s, dir / "link");
  fs::create_directory_symlink(dir / "outside", s / "out-dir");
  fs::create_symlink(dir / "outside" / "o.wav", s / "out-file.wav");
  fs::create_symlink(s / "Audio" / "t.wav", s / "in-file.wav");
  // The target is never written, so the link exists but cannot be resolved.
  fs::create_symlink(s / "gone.wav", s / "dangling.wav");
  write_file(s / "Audio" / "u.wav", "x");
  // Several files share a folder, so a folder worked out once is used again. The others reach a
  // file by a doubled slash, a dot or a link, do not exist, are folders themselves, or treat a
  // file as a folder.
  const std::vector<fs::path> files = {
      s / "Audio" / "t.wav",
      s / "Audio" / "u.wav",
      fs::path((s / "Audio").string() + "//t.wav"),
      s / "Audio" / "in-file.wav",
      dir / "link" / "Audio" / "t.wav",
      s / "song.rpp",
      s / "Audio" / ".." / "song.rpp",
      s / "Bad\xff name.wav",
      s / "missing.wav",
      s / "Missing" / "x.wav",
      dir / "outside" / "o.wav",
      s / "out-dir" / "o.wav",
      s / "out-file.wav",
      s / "in-file.wav",
      s / "dangling.wav",
      s / "Audio",
      s / "Audio" / "",
      s / "Audio" / ".",
      s,
      dir / "link",
      s / "song.rpp" / "x",
  };
  // The same files are tried with the folder given by its real path, through a link, with a
  // trailing slash, and as one that does not exist.
  for (const fs::path& folder : {s, dir / "link", fs::path(s.string() + "/"), dir / "no-such-session"}) {
    std::vector<std::string> expected;
    for (const auto& f : files) expected.push_back(local_path_one_by_one(folder, f));
    // One resolver serves the whole list, so whatever it remembers from one file is in play for
    // the next. The single calls below must agree with it.
    LocalPaths paths(folder);
    EXPECT_EQ(paths.texts(files), expected) << folder;
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(local_path_text(folder, files[i]), expected[i]);
  }
  // The folder's own relative form, from inside it.
  tamsel::testing::ScopedCwd cwd(s);
  // The last name is a link that leads outside. Its text is the path as given, which is the same
  // short name here.
  EXPECT_EQ(LocalPaths(".").texts({"song.rpp", "Audio/t.wav", "out-file.wav"}),
            (std::vector<std::string>{"song.rpp", "Audio/t.wav", "out-file.wav"}));
}

TEST(Milestone, LargestNewlyPassedMilestoneOnly) {
  // Milestones are named in GB but count 2 to the power of 30 bytes apiece.
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  core::RetentionPolicy policy;  // milestones 10, 20, 40, 60, 80, 100
  struct Case {
    std::uint64_t bytes;
    std::optional<std::uint64_t> last;
    std::optional<std::uint64_t> expected;
  };
  // 45 GiB with nothing announced has passed 10, 20 and 40, and only 40 is reported. One byte
  // short of 10 GiB reports nothing, and exactly 10 GiB reports 10. At 61 GiB after 40 the answer
  // is 60; at 500 GiB after 100 no milestone is left.
  const Case cases[] = {
      {9 * kGiB, std::nullopt, std::nullopt}, {10 * kGiB - 1, std::nullopt, std::nullopt},
      {10 * kGiB, std::nullopt, 10},          {45 * kGiB, std::nullopt, 40},
      {45 * kGiB, 40, std::nullopt},          {61 * kGiB, 40, 60},
      {500 * kGiB, 100, std::nullopt},        {0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    policy.last_notified_milestone_gb = c.last;
    EXPECT_EQ(crossed_milestone(c.bytes, policy), c.expected) << c.bytes;
  }
}

// Makes the content store measure `gib` GiB without using the disk (a sparse file).
void fill_store(const fs::path& objects, std::uint64_t gib) {
  fs::create_directories(objects);
  // Named like an object so that it is measured as one. The name is fixed, so a second call
  // resizes this file and does not add another.
  const fs::path f = objects / std::string(64, 'f');
  { std::ofstream out(f); }
  // Sets the length alone: 45 shifted by 30 is 48,318,382,080 bytes, with no data written.
  fs::resize_file(f, gib << 30);
}

TEST(Milestone, NoticeIsRecordedOnceAndOnTheConfigurationAsItIsNow) {
  Session s(true);
  write_quiet(s.folder / "Song.rpp", "x");
  auto p = s.open();
  fill_store(p.paths.objects_dir, 45);

  // Another writer changed config.json after this project was opened.
  auto changed = core::store::update_config(p.paths, [](core::ProjectConfig& c) -> Status {
    c.checkpoint_policy.mode = "event_triggered";
    return {};
  });
  ASSERT_TRUE(changed.ok());

  ::testing::internal::CaptureStderr();
  auto r = sign(s.folder, {}, std::nullopt, std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_NE(
      err.find("NOTE: this project's saved-file storage has passed 40 GB. Run `tamsel retention` to review "
               "or adjust what's kept.\n"),
      std::string::npos)
      << err;
  // The notice was added to the configuration found on disk, so the other writer's mode is still
  // there next to the new milestone.
  auto cfg = core::store::load_config(p.paths.config_path);
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->retention_policy.last_notified_milestone_gb, std::optional<std::uint64_t>(40));
  EXPECT_EQ(cfg->checkpoint_policy.mode, "event_triggered");

  // Recorded meanwhile by another writer: not announced again by a take that opened before it.
  auto stale = s.open();
  ASSERT_TRUE(core::store::update_config(p.paths, [](core::ProjectConfig& c) -> Status {
                c.retention_policy.last_notified_milestone_gb = 60;
                return {};
              }).ok());
  // By the stale configuration 61 GiB would newly pass 60. The one on disk says that 60 was
  // announced already, and it is the one that must count.
  fill_store(p.paths.objects_dir, 61);
  auto identity = core::keystore::find_signing_key(keyring(), stale.manifest.contributors);
  ASSERT_TRUE(identity.ok());
  const Signer signer{identity->contributor.contributor_id,
                      std::move(core::signing::key_from_secret(identity->secret_key.view())).value()};
  ::testing::internal::CaptureStderr();
  auto t = record_take(signing(), stale, signer, saved({s.folder / "Song.rpp"}, true));
  err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(t.ok()) << t.error().chain();
  EXPECT_EQ(err.find("NOTE:"), std::string::npos) << err;
}

TEST(Milestone, NeverAnnouncedWithoutCopies) {
  Session s(false);
  write_quiet(s.folder / "Song.rpp", "x");
  // The store is well past 40 GiB, but the take keeps no copies, so its size must not lead to a
  // notice.
  fill_store(s.open().paths.objects_dir, 45);
  ::testing::internal::CaptureStderr();
  auto r = sign(s.folder, {}, std::nullopt, std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(err.find("NOTE:"), std::string::npos) << err;
}

// The signer a session's tests use: its only contributor's key.
Signer signer_of(const core::OpenedProject& p) {
  auto signer = find_signer(keyring(), p);
  EXPECT_TRUE(signer.ok()) << signer.error().chain();
  return std::move(signer).value();
}

// The lines of a captured standard error.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Takes the text up to each newline: "a\nb\n" gives a and b. A last piece with no newline after
  // it is not returned, so a warning must be a complete line to be seen.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// What cannot be recorded (a named pipe, a link to a device, a link out of the session folder, a
// file of a watched batch that is gone) is left out with one warning line each, its control
// characters escaped; the rest is recorded and copied, nothing from outside the session is copied.
// When nothing is left, nothing is appended.
TEST(RecordTake, LeavesOutWhatCannotBeRecordedAndRecordsTheRest) {
  Session s(true);
  TempDir elsewhere;
  write_quiet(s.folder / "Song.rpp", "the song");
  write_quiet(elsewhere / "private.rpp", "someone else's");
  const fs::path pipe = s.folder / "Pipe.rpp";
  // The name contains a newline. Printed as it is, its second half would read as a warning of its
  // own.
  const fs::path forged = s.folder / "Bad\nWARNING: forged.rpp";
  // Opening a named pipe for reading normally blocks until a writer comes, so the take has to
  // recognise it without waiting on it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(forged.c_str(), 0600), 0);
  // Reading this device never ends. It is reported as leading outside the session folder, not as a
  // device.
  fs::create_symlink("/dev/zero", s.folder / "Zero.rpp");
  fs::create_symlink(elsewhere / "private.rpp", s.folder / "Outside.rpp");
  // Gone.rpp is never created. The order of this list is also the order in which the warnings are
  // expected.
  const std::vector<fs::path> files{
      pipe,  s.folder / "Song.rpp", s.folder / "Zero.rpp", s.folder / "Gone.rpp", s.folder / "Outside.rpp",
      forged};
  auto p = s.open();
  const Signer signer = signer_of(p);
  ::testing::internal::CaptureStderr();
  // A missing file is left out here and the take goes on, unlike the take signed by hand above,
  // which fails as a whole when an extra is missing.
  auto take =
      record_take(signing(), p, signer, saved(files, true), core::system_clock(), TakeControls{true, {}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(take.ok()) << take.error().chain();
  EXPECT_EQ(take->files, std::vector<fs::path>{s.folder / "Song.rpp"});
  ASSERT_EQ(take->entry.content_refs.size(), 1u);
  EXPECT_EQ(take->entry.content_refs[0].storage.local_path, "Song.rpp");
  EXPECT_EQ(s.open().entries, std::vector<core::LedgerEntry>{take->entry});

  const std::string left_out = "; it is left out of this take";
  // Compares the full list, so there must be exactly five warnings and none about the file that
  // was recorded.
  EXPECT_EQ(
      lines_of(err),
      (std::vector<std::string>{
          "WARNING: " + pipe.string() + " is not a regular file (a named pipe)" + left_out,
          "WARNING: " + (s.folder / "Zero.rpp").string() + " leads outside the session folder" + left_out,
          "WARNING: " + (s.folder / "Gone.rpp").string() + " no longer exists" + left_out,
          "WARNING: " + (s.folder / "Outside.rpp").string() + " leads outside the session folder" + left_out,
          "WARNING: " + s.folder.string() +
              "/Bad\\nWARNING: forged.rpp is not a regular file (a named pipe)" + left_out,
      }));
  std::vector<std::string> objects;
  for (const auto& f : fs::directory_iterator(p.paths.objects_dir)) objects.push_back(f.path().filename());
  // The song's copy is the single object, so nothing was copied from the linked file outside or
  // from the device.
  EXPECT_EQ(objects, std::vector<std::string>{sha256sum(s.folder / "Song.rpp")});

  ::testing::internal::CaptureStderr();
  // Both files are left out, which leaves an empty take. That is an error of its own, and the
  // ledger keeps its one entry.
  auto none = record_take(signing(), p, signer, saved({pipe, s.folder / "Gone.rpp"}, true),
                          core::system_clock(), TakeControls{true, {}});
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().chain(), std::string(kNothingToRecord));
  EXPECT_EQ(s.open().entries.size(), 1u);
}

// A take signed by hand lists the project files, links among them, and leaves out one whose link
// leads out of the session folder.
TEST(SignTake, ProjectFileLinkedFromOutsideIsNotRecorded) {
  Session s(true);
  TempDir elsewhere;
  write_quiet(s.folder / "Song.rpp", "the song");
  write_quiet(elsewhere / "private.rpp", "someone else's");
  fs::create_symlink(elsewhere / "private.rpp", s.folder / "Outside.rpp");
  ::testing::internal::CaptureStderr();
  auto r = sign(s.folder, {}, std::nullopt, std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->summary, "Saved 1 file(s).");
  // The whole captured text is compared: one warning line and nothing else.
  EXPECT_EQ(err, "WARNING: " + (s.folder / "Outside.rpp").string() +
                     " leads outside the session folder; it is left out of this take\n");
  const auto p = s.open();
  ASSERT_EQ(p.entries.at(0).content_refs.size(), 1u);
  EXPECT_EQ(p.entries[0].content_refs[0].storage.local_path, "Song.rpp");
  // Looks for the outside file by its hash, the name its copy would have had.
  EXPECT_FALSE(fs::exists(p.paths.objects_dir / sha256sum(elsewhere / "private.rpp")));
}

// A take of unchanged files with copies writes nothing to the content store (no temporary copy comes
// and goes); a changed file gets its new object. Objects are private to their owner.
TEST(SignTake, UnchangedFilesWithCopiesWriteNothingToTheStore) {
  Session s(true);
  write_quiet(s.folder / "Song.rpp", "version one");
  write_quiet(s.folder / "Mix.wav", std::string(3 << 20, 'm'));
  const std::vector<fs::path> extra{s.folder / "Mix.wav"};
  // Under this mask a file made with ordinary modes would be readable by others, so the owner-only
  // modes found below must come from the store itself. The old mask is put back after the last
  // take.
  const mode_t old_umask = ::umask(022);
  ASSERT_TRUE(sign(s.folder, extra, std::nullopt, std::nullopt).ok());
  const fs::path objects = s.open().paths.objects_dir;
  // A folder's modification time changes when an entry is added, renamed or removed in it. An
  // unchanged time therefore rules out even a temporary copy that came and went.
  const auto store_time = fs::last_write_time(objects);

  ASSERT_TRUE(sign(s.folder, extra, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(fs::last_write_time(objects), store_time);

  write_quiet(s.folder / "Song.rpp", "version two");
  ASSERT_TRUE(sign(s.folder, extra, std::nullopt, std::nullopt).ok());
  ::umask(old_umask);
  const auto entries = s.open().entries;
  ASSERT_EQ(entries.size(), 3u);
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(objects)) {
    names.push_back(f.path().filename());
    EXPECT_EQ(f.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << f.path();
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const auto& e : entries) {
    for (const auto& ref : e.content_refs) {
      EXPECT_EQ(ref.storage.location, "blob_store");
      expected.push_back(ref.sha256_hash);
    }
  }
  std::sort(expected.begin(), expected.end());
  // std::unique drops neighbours only, so the list has to be sorted first. Three takes of two
  // files give 6 references, which come down to 3 hashes.
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(expected.size(), 3u);  // two versions of the song, one mix
  EXPECT_EQ(names, expected);
}

// Temporary copies that a killed take left in the content store are removed by the next take with
// copies once they are an hour old; younger ones may belong to a take running now and stay.
TEST(RecordTake, RemovesTemporaryCopiesOfKilledTakesOnceAnHourOld) {
  Session s(true);
  write_quiet(s.folder / "Song.rpp", "song");
  auto p = s.open();
  const fs::path objects = p.paths.objects_dir;
  const auto now = fs::file_time_type::clock::now();
  struct Leftover {
    std::string name;
    std::chrono::minutes age;
    bool stays;
  };
  // The ages of 61 and 5 minutes lie on either side of the hour. The last one is old as well but
  // lacks the prefix of temporary copies, so its age must not matter.
  const Leftover leftovers[] = {
      {".tmp-killed-yesterday", std::chrono::minutes(24 * 60), false},
      {".tmp-killed-61-minutes-ago", std::chrono::minutes(61), false},
      {".tmp-still-being-written", std::chrono::minutes(5), true},
      {"not-a-temporary-copy", std::chrono::minutes(24 * 60), true},
  };
  for (const auto& l : leftovers) {
    write_file(objects / l.name, "partial");
    // Set after writing, because the write itself would make the file new again.
    fs::last_write_time(objects / l.name, now - l.age);
  }
  auto take = record_take(signing(), p, signer_of(p), saved({s.folder / "Song.rpp"}, true));
  ASSERT_TRUE(take.ok()) << take.error().chain();
  for (const auto& l : leftovers) EXPECT_EQ(fs::exists(objects / l.name), l.stays) << l.name;
}

}  // namespace
}  // namespace tamsel::ops

/*
 * Tests the folder watch from its small parts up to the whole loop. The first tests call the file
 * filter, the status lines and the change check directly. The others make a real session in a
 * temporary folder, run the loop on a second thread, save files as a DAW would and read the
 * recorded takes back from the store. They depend on real time, so the sleeps are chosen against
 * the collapse window given to each watch. A session must outlive its watch and be back in its
 * original folder when it is destroyed.
 */
#include "tamsel/ops/take/cmd_watch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tamsel/core/config.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/take/fingerprint.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops::cmd_watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// None of these paths is created by the test, so the answers must come from the spelling alone.
// `.rpp` is refused because a leading dot makes it a name without an extension.
TEST(WatchFilter, OnlyProjectFilesDirectlyInTheFolder) {
  const fs::path w = "/home/u/Song";
  struct Case {
    fs::path path;
    bool accepted;
  };
  const Case cases[] = {
      {w / "Song.rpp", true},
      {w / "Song.RPP", true},
      {w / "Mix.final.rpp", true},
      {w / "Live Set.als", true},
      {w / "x.reason", true},
      {w / ".rpp", false},
      {w / "Song.rpp-bak", false},
      {w / "Song", false},
      {w / "notes.txt", false},
      {w / "Backup" / "Song.rpp", false},
      {"/home/u/Other/Song.rpp", false},
      {w / "..", false},
      {w / "Song.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_project_file_in(w, c.path), c.accepted) << c.path;
}

TEST(WatchLines, StartLines) {
  EXPECT_EQ(watching_line("/home/u/My Song"),
            "Watching /home/u/My Song for changes to: .rpp, .als, .ardour, .ptx, .ptf, .logicx, .cpr, "
            ".reason, .rns");
  EXPECT_EQ(collapse_window_line(120s), "Collapse window: 120.0s (rapid saves collapse into one checkpoint)");
  EXPECT_EQ(collapse_window_line(1500ms), "Collapse window: 1.5s (rapid saves collapse into one checkpoint)");
}

// Builds an entry holding just the path and hash of each reference, in the order given, since the
// change check depends on that order.
core::LedgerEntry entry_with(std::vector<std::pair<std::string, std::string>> refs) {
  core::LedgerEntry e;
  for (auto& [path, hash] : refs) {
    core::ContentReference r;
    r.storage.local_path = path;
    r.sha256_hash = hash;
    e.content_refs.push_back(r);
  }
  return e;
}

TEST(ChangeCheck, NewestReferenceToThePathDecides) {
  TempDir dir;
  write_file(dir / "Song.rpp", "v2");
  // Moves the modification time ten seconds back, so that the file does not look freshly written.
  fs::last_write_time(dir / "Song.rpp", fs::last_write_time(dir / "Song.rpp") - 10s);
  const std::string v2 = hash_file(dir / "Song.rpp")->sha256;
  const std::string v1(64, 'a');
  // The references hold paths relative to the folder, so the folder and the file are both resolved
  // the same way, in case the temporary directory is reached through a link.
  const fs::path canonical = fs::canonical(dir.path());
  const fs::path file = canonical / "Song.rpp";

  // True means that the file should be taken, false that its newest recorded hash already matches
  // the content.
  EXPECT_TRUE(settle_and_hash(canonical, {}, file));  // never recorded
  EXPECT_FALSE(settle_and_hash(canonical, {entry_with({{"Song.rpp", v2}})}, file));
  EXPECT_TRUE(settle_and_hash(canonical, {entry_with({{"Song.rpp", v1}})}, file));
  // Newest entry first: v1 in the newer entry wins over v2 in the older one, and the reverse.
  EXPECT_TRUE(
      settle_and_hash(canonical, {entry_with({{"Song.rpp", v2}}), entry_with({{"Song.rpp", v1}})}, file));
  EXPECT_FALSE(
      settle_and_hash(canonical, {entry_with({{"Song.rpp", v1}}), entry_with({{"Song.rpp", v2}})}, file));
  // Within one entry the first reference to the path decides.
  EXPECT_FALSE(settle_and_hash(canonical,
                               {entry_with({{"Other.rpp", v1}, {"Song.rpp", v2}, {"Song.rpp", v1}})}, file));
  // A file that cannot be fingerprinted goes to the take, which reports it.
  EXPECT_TRUE(settle_and_hash(canonical, {entry_with({{"Gone.rpp", v2}})}, canonical / "Gone.rpp"));
}

// A watched session with its key in the (throwaway) credential store.
struct WatchedSession {
  // The order of these members matters: `folder` is built from `dir`, and members are destroyed in
  // reverse, so the throwaway home goes last.
  ScopedTamselHome home;
  TempDir dir;
  fs::path folder;
  WatchedSession() : folder(fs::canonical(dir.path()) / "Session") {
    fs::create_directories(folder);
    auto init = core::store::init_project(folder, "Tester", std::string("Session"), false);
    EXPECT_TRUE(init.ok()) << init.error().chain();
  }
  // Runs before any member is destroyed, while the home and the folder still exist. The
  // contributors are found by opening the session, so a test that moves the folder has to move it
  // back first.
  ~WatchedSession() {
    auto p = core::store::open_project(folder);
    if (p.ok()) {
      for (const auto& c : p->manifest.contributors) (void)core::keystore::delete_key(c.contributor_id);
    }
  }
  core::OpenedProject open() const { return std::move(core::store::open_project(folder)).value(); }
  // A session that cannot be opened at this moment counts as zero takes, which lets wait_for_takes
  // simply try again.
  std::size_t takes() const {
    auto p = core::store::open_project(folder);
    return p.ok() ? p->entries.size() : 0;
  }
};

// Runs the watch loop on a thread of its own until stopped.
struct RunningWatch {
  // Shared with the loop's thread, so the flag lives as long as either side still uses it.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::future<Status> done;
  RunningWatch(core::OpenedProject project, std::chrono::nanoseconds window) {
    done = std::async(std::launch::async, [project = std::move(project), window, r = running]() mutable {
      return run(std::move(project), window, r);
    });
    std::this_thread::sleep_for(200ms);  // let it start watching
  }
  Status stop() {
    // Only asks the loop to end; `get` then waits for it and hands over its status. It also
    // empties the future, so this can be called just once.
    running->store(false);
    return done.get();
  }
  // Ends the loop when a failed assertion leaves a test early. A test that has already taken the
  // result leaves `done` invalid, and nothing is stopped twice.
  ~RunningWatch() {
    if (done.valid()) (void)stop();
  }
};

// Saves the way DAWs do: the new content goes to a temporary file that is renamed over the project file.
void daw_save(const fs::path& file, const std::string& content) {
  const fs::path tmp = file.parent_path() / (file.filename().string() + ".tmp~");
  write_file(tmp, content);
  fs::rename(tmp, file);
}

// Waits until the session has `n` takes, or the limit passes.
bool wait_for_takes(const WatchedSession& s, std::size_t n, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // More takes than asked for also pass, so a test that needs an exact number checks it
    // afterwards.
    if (s.takes() >= n) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(FolderWatch, BurstOfSavesGivesOneTakeAndUnchangedOrIgnoredFilesNone) {
  WatchedSession s;
  write_file(s.folder / "Song.rpp", "v0");  // present before the watch: not recorded at start
  RunningWatch watch(s.open(), 1s);

  // Five saves about 50 ms apart take roughly a quarter of a second, well inside the one-second
  // window.
  for (int i = 1; i <= 5; ++i) {
    std::string content = "v";
    content += std::to_string(i);
    daw_save(s.folder / "Song.rpp", content);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(wait_for_takes(s, 1));
  std::this_thread::sleep_for(2500ms);  // the window and the settle waits of a would-be second take
  auto p = s.open();
  ASSERT_EQ(p.entries.size(), 1u);
  const auto& e = p.entries[0];
  EXPECT_EQ(e.event_type, core::EventType::SessionSave);
  EXPECT_FALSE(e.notes.has_value());
  ASSERT_EQ(e.content_refs.size(), 1u);
  EXPECT_EQ(e.content_refs[0].storage.local_path, "Song.rpp");
  // The file still holds `v5` here, so a matching hash shows that the take caught the last save of
  // the burst and not an earlier one.
  EXPECT_EQ(e.content_refs[0].sha256_hash, hash_file(s.folder / "Song.rpp")->sha256);
  EXPECT_EQ(e.daw_context->daw_name, std::optional<std::string>("Reaper"));

  // Saved again with the same content, and files the watch ignores: no take.
  daw_save(s.folder / "Song.rpp", "v5");
  write_file(s.folder / "notes.txt", "words");
  write_file(s.folder / "Song.rpp-bak", "backup");
  write_file(s.folder / "Backups" / "Song.rpp", "in a subfolder");
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(s.takes(), 1u);

  // A real change after that is the next take, chained to the first.
  daw_save(s.folder / "Song.rpp", "v6");
  ASSERT_TRUE(wait_for_takes(s, 2));
  // Measures the stop alone: the loop has to notice the flag within two seconds.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(watch.stop().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(s.open().entries.at(1).parent_entry_hashes, std::vector<std::string>{e.entry_hash});
}

TEST(FolderWatch, TwoProjectFilesSavedInOneWindowGiveOneTakeInPathOrder) {
  WatchedSession s;
  RunningWatch watch(s.open(), 1s);
  daw_save(s.folder / "b.rpp", "second");
  // Saved second but expected first: the references are ordered by path, and `B` has a lower byte
  // value than `b`. The DAW name expected below fits this first file.
  daw_save(s.folder / "B.als", "first: upper case sorts first");
  ASSERT_TRUE(wait_for_takes(s, 1));
  EXPECT_TRUE(watch.stop().ok());
  const auto e = s.open().entries.at(0);
  ASSERT_EQ(e.content_refs.size(), 2u);
  EXPECT_EQ(e.content_refs[0].storage.local_path, "B.als");
  EXPECT_EQ(e.content_refs[1].storage.local_path, "b.rpp");
  EXPECT_EQ(e.daw_context->daw_name, std::optional<std::string>("Ableton Live"));
}

TEST(FolderWatch, SavesStillPendingWhenStoppedAreNotRecorded) {
  WatchedSession s;
  // The window is far longer than the test, so the save is still waiting when the loop is stopped.
  RunningWatch watch(s.open(), 60s);
  daw_save(s.folder / "Song.als", "live set");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(watch.stop().ok());
  EXPECT_EQ(s.takes(), 0u);
}

TEST(FolderWatch, SessionTakenOffTheListRecordsNothingMore) {
  WatchedSession s;
  ::testing::internal::CaptureStdout();
  RunningWatch watch(s.open(), 0s);
  // Removed before the save and with a window of zero, so the save is what the loop meets once the
  // session is off the list.
  ASSERT_TRUE(core::registry::remove_project(s.open().manifest.work_id).ok());
  daw_save(s.folder / "Song.rpp", "after removal");
  // The loop must have returned before the captured output is read, or its last line could be
  // missing.
  const Status st = watch.done.get();  // ends by itself
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(st.ok());
  EXPECT_NE(
      out.find("Stopped watching " + s.folder.string() + ": the session is no longer listed for this folder"),
      std::string::npos)
      << out;
  EXPECT_EQ(s.takes(), 0u);
}

TEST(FolderWatch, DeletedHistoryIsNeverRecreated) {
  WatchedSession s;
  const auto p = s.open();
  RunningWatch watch(s.open(), 0s);
  // Deleted by hand with the contributors read earlier, because the session's destructor finds
  // them only if the session still opens, and the next line removes its history.
  for (const auto& c : p.manifest.contributors) (void)core::keystore::delete_key(c.contributor_id);
  fs::remove_all(p.paths.history_dir);
  daw_save(s.folder / "Song.rpp", "after stop tracking");
  EXPECT_TRUE(watch.done.get().ok());
  EXPECT_FALSE(fs::exists(p.paths.history_dir));
}

TEST(FolderWatch, VanishedFolderStopsTheWatchWithAStatusLine) {
  WatchedSession s;
  ::testing::internal::CaptureStdout();
  RunningWatch watch(s.open(), 0s);
  fs::rename(s.folder, s.folder.parent_path() / "Moved");
  // Moving the future out leaves `watch.done` empty, so the destructor of `watch` has nothing left
  // to stop.
  auto fut = std::move(watch.done);
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(fut.get().ok());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Stopped watching " + s.folder.string() + ": the folder was removed or moved"),
            std::string::npos)
      << out;
  fs::rename(s.folder.parent_path() / "Moved", s.folder);  // so that the key is found and removed
}

TEST(FolderWatch, StartFailsWithoutAKeyOrAFolder) {
  WatchedSession s;
  auto p = s.open();
  for (const auto& c : p.manifest.contributors)
    ASSERT_TRUE(core::keystore::delete_key(c.contributor_id).ok());
  auto running = std::make_shared<std::atomic<bool>>(true);
  // Runs on the test's own thread with the flag still true, so it has to fail before it starts to
  // loop.
  Status st = run(p, 0s, running);
  ASSERT_FALSE(st.ok());
  // `rfind` with position 0 tests for a prefix, so the message may go on after these words.
  EXPECT_EQ(st.error().message.rfind("no signing key found in OS secure storage", 0), 0u)
      << st.error().chain();
}

TEST(FolderWatch, StartFailsForAFolderThatIsGone) {
  WatchedSession s;
  auto p = s.open();
  fs::rename(s.folder, s.folder.parent_path() / "Elsewhere");
  auto running = std::make_shared<std::atomic<bool>>(true);
  Status st = run(p, 0s, running);
  // Moved back before the assertions, since a failing ASSERT returns at once and the session's
  // destructor needs the folder in place to delete the key.
  fs::rename(s.folder.parent_path() / "Elsewhere", s.folder);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "failed to watch " + s.folder.string()) << st.error().chain();
}

}  // namespace
}  // namespace tamsel::ops::cmd_watch

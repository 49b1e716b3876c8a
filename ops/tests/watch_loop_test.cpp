#include "tamsel/ops/watch/watch_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "session_fixture.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/take/fingerprint.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops::watch_loop {
namespace {

namespace fs = std::filesystem;
using tamsel::ops::testing::signing;
using tamsel::testing::keyring;
using namespace std::chrono_literals;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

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
  fs::last_write_time(dir / "Song.rpp", fs::last_write_time(dir / "Song.rpp") - 10s);  // settled
  const std::string v2 = hash_file(dir / "Song.rpp")->sha256;
  const std::string v1(64, 'a');
  const fs::path canonical = fs::canonical(dir.path());
  const fs::path file = canonical / "Song.rpp";
  struct Case {
    std::vector<core::LedgerEntry> history;  // oldest first
    bool changed;
  };
  const Case cases[] = {
      {{}, true},  // never recorded
      {{entry_with({{"Song.rpp", v2}})}, false},
      {{entry_with({{"Song.rpp", v1}})}, true},
      {{entry_with({{"Other.rpp", v2}})}, true},
      // The newest entry naming the file decides.
      {{entry_with({{"Song.rpp", v2}}), entry_with({{"Song.rpp", v1}})}, true},
      {{entry_with({{"Song.rpp", v1}}), entry_with({{"Song.rpp", v2}})}, false},
      {{entry_with({{"Song.rpp", v1}}), entry_with({{"Song.rpp", v2}}), entry_with({{"Other.rpp", v1}})},
       false},
      // Within one entry the first reference to the path decides.
      {{entry_with({{"Other.rpp", v1}, {"Song.rpp", v2}, {"Song.rpp", v1}})}, false},
      {{entry_with({{"Song.rpp", v1}, {"Song.rpp", v2}})}, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    WatchHistory history;
    for (const auto& e : cases[i].history) history.add(e);
    auto changed = settle_and_hash(canonical, history, {file}, FingerprintOptions{});
    ASSERT_TRUE(changed.ok()) << changed.error().chain();
    EXPECT_EQ(changed->files.size(), cases[i].changed ? 1u : 0u) << "case " << i;
    if (cases[i].changed) {
      EXPECT_EQ(changed->digests.at(0)->sha256, v2);
    }
  }
  // A file that cannot be read fails the batch with the fingerprinting's error.
  auto gone = settle_and_hash(canonical, WatchHistory(), {canonical / "Gone.rpp"}, FingerprintOptions{});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "failed to hash " + (canonical / "Gone.rpp").string());
  // Unless the watch asks to leave a vanished file out: the rest of the batch is kept.
  FingerprintOptions lenient;
  lenient.leave_out_vanished = true;
  auto rest = settle_and_hash(canonical, WatchHistory(), {canonical / "Gone.rpp", file}, lenient);
  ASSERT_TRUE(rest.ok()) << rest.error().chain();
  EXPECT_EQ(rest->files, std::vector<fs::path>{file});
}

// A watched session with its key in the (throwaway) credential store.
struct WatchedSession {
  ScopedTamselHome home;
  TempDir dir;
  fs::path folder;
  explicit WatchedSession(const std::string& name = "Session") : folder(fs::canonical(dir.path()) / name) {
    fs::create_directories(folder);
    auto init = core::store::init_project(keyring(), folder, "Tester", std::string("Session"), false);
    EXPECT_TRUE(init.ok()) << init.error().chain();
  }
  ~WatchedSession() {
    auto p = core::store::open_project(folder);
    if (p.ok()) {
      for (const auto& c : p->manifest.contributors)
        (void)core::keystore::delete_key(keyring(), c.contributor_id);
    }
  }
  core::OpenedProject open() const { return std::move(core::store::open_project(folder)).value(); }
  core::ProjectHead head() const { return std::move(core::store::open_project_head(folder)).value(); }
  std::size_t takes() const {
    auto p = core::store::open_project(folder);
    return p.ok() ? p->entries.size() : 0;
  }
};

// Runs the watch loop on a thread of its own until stopped.
// Whether an inotify descriptor of this process watches `folder`: the kernel lists each watch's
// inode in the descriptor's fdinfo ("inotify wd:1 ino:1a2b sdev:…").
bool inotify_watches(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  char inode[32];
  std::snprintf(inode, sizeof inode, " ino:%llx ", static_cast<unsigned long long>(st.st_ino));
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(fd.path(), link_ec).native() != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("inotify ") && (line + ' ').find(inode) != std::string::npos) return true;
    }
  }
  return false;
}

struct RunningWatch {
  std::stop_source running;
  std::future<Result<WatchEnd>> done;
  RunningWatch(core::ProjectHead project, std::chrono::nanoseconds window) {
    const fs::path folder = project.paths.project_dir;
    done = std::async(std::launch::async,
                      [project = std::move(project), window, stop = running.get_token()]() mutable {
                        return run(signing(), std::move(project), window, stop);
                      });
    // Let it start watching (its key lookup may be slow on a busy machine), unless it ends first.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!inotify_watches(folder) && done.wait_for(5ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < limit) {
    }
    std::this_thread::sleep_for(50ms);  // and list the saves made before it watched
  }
  Result<WatchEnd> stop() {
    running.request_stop();
    return done.get();
  }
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
    if (s.takes() >= n) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(FolderWatch, BurstOfSavesGivesOneTakeAndUnchangedOrIgnoredFilesNone) {
  WatchedSession s;
  write_file(s.folder / "Song.rpp", "v0");  // saved while nobody watched: recorded when the watch starts
  RunningWatch watch(s.head(), 1s);
  ASSERT_TRUE(wait_for_takes(s, 1));
  EXPECT_EQ(s.open().entries.at(0).content_refs.at(0).sha256_hash, hash_file(s.folder / "Song.rpp")->sha256);

  for (int i = 1; i <= 5; ++i) {
    std::string content = "v";
    content += std::to_string(i);
    daw_save(s.folder / "Song.rpp", content);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(wait_for_takes(s, 2));
  std::this_thread::sleep_for(2500ms);  // the window and the settle waits of a would-be third take
  auto p = s.open();
  ASSERT_EQ(p.entries.size(), 2u);
  const auto& e = p.entries[1];
  EXPECT_EQ(e.event_type, core::EventType::SessionSave);
  EXPECT_FALSE(e.notes.has_value());
  ASSERT_EQ(e.content_refs.size(), 1u);
  EXPECT_EQ(e.content_refs[0].storage.local_path, "Song.rpp");
  EXPECT_EQ(e.content_refs[0].sha256_hash, hash_file(s.folder / "Song.rpp")->sha256);
  EXPECT_EQ(e.daw_context->daw_name, std::optional<std::string>("Reaper"));

  // Saved again with the same content, and files the watch ignores: no take.
  daw_save(s.folder / "Song.rpp", "v5");
  write_file(s.folder / "notes.txt", "words");
  write_file(s.folder / "Song.rpp-bak", "backup");
  write_file(s.folder / "Backups" / "Song.rpp", "in a subfolder");
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(s.takes(), 2u);

  // A real change after that is the next take, chained to the one before.
  daw_save(s.folder / "Song.rpp", "v6");
  ASSERT_TRUE(wait_for_takes(s, 3));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(watch.stop().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(s.open().entries.at(2).parent_entry_hashes, std::vector<std::string>{e.entry_hash});
}

// A watch that starts records each project file whose content is not the newest recorded for it,
// as if its save had just been noticed, and nothing when every file is as last recorded.
TEST(FolderWatch, StartRecordsSavesMadeWhileNobodyWatched) {
  WatchedSession s;
  write_file(s.folder / "Song.rpp", "first");
  write_file(s.folder / "Other.als", "first too");
  struct Step {
    std::function<void()> while_stopped;
    std::vector<std::string> recorded;  // the files of the take made at start; none: no take
  };
  const Step steps[] = {
      {[] {}, {"Other.als", "Song.rpp"}},  // never recorded
      {[] {}, {}},                         // unchanged
      {[&] { write_file(s.folder / "Song.rpp", "changed while nobody watched"); }, {"Song.rpp"}},
      {[&] { write_file(s.folder / "New.rpp", "added while nobody watched"); }, {"New.rpp"}},
      {[&] {
         daw_save(s.folder / "Song.rpp", "changed");
         daw_save(s.folder / "Song.rpp", "first");
       },
       {"Song.rpp"}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    steps[i].while_stopped();
    const std::size_t before = s.takes();
    {
      RunningWatch watch(s.head(), 0s);
      if (steps[i].recorded.empty()) {
        std::this_thread::sleep_for(1500ms);  // what a start would have recorded by now
      } else {
        ASSERT_TRUE(wait_for_takes(s, before + 1)) << "step " << i;
      }
      EXPECT_TRUE(watch.stop().ok());
    }
    const auto p = s.open();
    ASSERT_EQ(p.entries.size(), before + (steps[i].recorded.empty() ? 0 : 1)) << "step " << i;
    if (steps[i].recorded.empty()) continue;
    std::vector<std::string> files;
    for (const auto& r : p.entries.back().content_refs) files.push_back(r.storage.local_path);
    EXPECT_EQ(files, steps[i].recorded) << "step " << i;
  }
}

TEST(FolderWatch, TwoProjectFilesSavedInOneWindowGiveOneTakeInPathOrder) {
  WatchedSession s;
  RunningWatch watch(s.head(), 1s);
  daw_save(s.folder / "b.rpp", "second");
  daw_save(s.folder / "B.als", "first: upper case sorts first");
  ASSERT_TRUE(wait_for_takes(s, 1));
  EXPECT_TRUE(watch.stop().ok());
  const auto e = s.open().entries.at(0);
  ASSERT_EQ(e.content_refs.size(), 2u);
  EXPECT_EQ(e.content_refs[0].storage.local_path, "B.als");
  EXPECT_EQ(e.content_refs[1].storage.local_path, "b.rpp");
  EXPECT_EQ(e.daw_context->daw_name, std::optional<std::string>("Ableton Live"));
}

// A project file saved and deleted again within one collapse window is not part of the batch: the
// other saves of the window are recorded.
TEST(FolderWatch, ProjectFileDeletedWithinTheWindowLeavesTheRestRecorded) {
  WatchedSession s;
  RunningWatch watch(s.head(), 3s);
  daw_save(s.folder / "Song.rpp", "the real save");
  daw_save(s.folder / "Scratch.rpp", "gone before the window ends");
  fs::remove(s.folder / "Scratch.rpp");
  ASSERT_TRUE(wait_for_takes(s, 1));
  EXPECT_TRUE(watch.stop().ok());
  const auto e = s.open().entries.at(0);
  ASSERT_EQ(e.content_refs.size(), 1u);
  EXPECT_EQ(e.content_refs[0].storage.local_path, "Song.rpp");
}

// A pipe or a link to a device named like a project file is never opened: the watch warns, records
// the real saves around it and stops when told to.
TEST(FolderWatch, PipesAndDevicesNamedLikeProjectFilesAreNeverOpened) {
  WatchedSession s;
  ::testing::internal::CaptureStderr();
  RunningWatch watch(s.head(), 0s);
  ASSERT_EQ(::mkfifo((s.folder / "Pipe.rpp").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", s.folder / "Zero.rpp");
  {
    // Something written into the pipe is a change of it too.
    core::UniqueFd fifo(::open((s.folder / "Pipe.rpp").c_str(), O_RDWR | O_NONBLOCK));
    ASSERT_TRUE(fifo.valid());
    ASSERT_EQ(::write(fifo.get(), "x", 1), 1);
  }
  daw_save(s.folder / "Song.rpp", "the real save");
  ASSERT_TRUE(wait_for_takes(s, 1));
  EXPECT_TRUE(watch.stop().ok());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto e = s.open().entries.at(0);
  ASSERT_EQ(e.content_refs.size(), 1u);
  EXPECT_EQ(e.content_refs[0].storage.local_path, "Song.rpp");
  for (const char* name : {"Pipe.rpp", "Zero.rpp"}) {
    EXPECT_NE(
        err.find("WARNING: " + (s.folder / name).string() + " is not a regular file; it is not recorded"),
        std::string::npos)
        << err;
  }
}

TEST(FolderWatch, SavesStillPendingWhenStoppedAreNotRecorded) {
  WatchedSession s;
  RunningWatch watch(s.head(), 60s);
  daw_save(s.folder / "Song.als", "live set");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(watch.stop().ok());
  EXPECT_EQ(s.takes(), 0u);
}

TEST(FolderWatch, SessionTakenOffTheListRecordsNothingMore) {
  WatchedSession s;
  ::testing::internal::CaptureStdout();
  RunningWatch watch(s.head(), 0s);
  ASSERT_TRUE(core::registry::remove_project(s.open().manifest.work_id).ok());
  daw_save(s.folder / "Song.rpp", "after removal");
  const auto st = watch.done.get();  // ends by itself
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st->halted.has_value());
  EXPECT_NE(
      out.find("Stopped watching " + s.folder.string() + ": the session is no longer listed for this folder"),
      std::string::npos)
      << out;
  EXPECT_EQ(s.takes(), 0u);
}

TEST(FolderWatch, DeletedHistoryIsNeverRecreated) {
  WatchedSession s;
  const auto p = s.open();
  RunningWatch watch(s.head(), 0s);
  for (const auto& c : p.manifest.contributors) (void)core::keystore::delete_key(keyring(), c.contributor_id);
  fs::remove_all(p.paths.history_dir);
  daw_save(s.folder / "Song.rpp", "after stop tracking");
  EXPECT_TRUE(watch.done.get().ok());
  EXPECT_FALSE(fs::exists(p.paths.history_dir));
}

TEST(FolderWatch, VanishedFolderStopsTheWatchWithAStatusLine) {
  WatchedSession s;
  ::testing::internal::CaptureStdout();
  RunningWatch watch(s.head(), 0s);
  fs::rename(s.folder, s.folder.parent_path() / "Moved");
  auto fut = std::move(watch.done);
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(fut.get().ok());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Stopped watching " + s.folder.string() + ": the folder was removed or moved"),
            std::string::npos)
      << out;
  fs::rename(s.folder.parent_path() / "Moved", s.folder);  // so that the key is found and removed
}

// A history that no longer reads halts the watch, at its start or at a later save, with a line that
// says what is wrong and where; nothing is signed on top of it.
TEST(FolderWatch, UnreadableHistoryHaltsTheWatchWithAStatusLine) {
  for (const bool at_start : {true, false}) {
    WatchedSession s;
    write_file(s.folder / "Song.rpp", "recorded");
    {
      RunningWatch first(s.head(), 0s);
      ASSERT_TRUE(wait_for_takes(s, 1));
    }
    const auto p = s.open();
    const std::string good = p.entries.at(0).serialize();
    const std::string damaged = good + "\n{\"not\": an entry}\n" + good + "\n";
    auto damage = [&] { write_file(p.paths.ledger_path, damaged); };
    if (at_start) damage();
    ::testing::internal::CaptureStdout();
    RunningWatch watch(s.head(), 0s);
    if (!at_start) damage();
    daw_save(s.folder / "Song.rpp", "not to be signed on a broken history");
    auto fut = std::move(watch.done);
    ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
    const auto end = fut.get();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(end.ok()) << end.error().chain();
    ASSERT_TRUE(end->halted.has_value());
    const std::string why = "failed to read " + p.paths.ledger_path.string() + ": failed to parse JSON at " +
                            p.paths.ledger_path.string() + " line 2";
    EXPECT_EQ(end->halted->rfind(why, 0), 0u) << *end->halted;
    EXPECT_NE(out.find("Stopped watching " + s.folder.string() + ": " + why), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(p.paths.ledger_path), damaged.size());
  }
}

// Names are shown with their control characters escaped: a line feed in a folder or file name never
// starts a line of the watcher's output.
TEST(FolderWatch, ControlCharactersInNamesAreEscaped) {
  WatchedSession s("Studio\nStopped watching.");
  ::testing::internal::CaptureStdout();
  RunningWatch watch(s.head(), 0s);
  daw_save(s.folder / "Take\n[forged] SessionSave files=x entry=y.rpp", "save");
  ASSERT_TRUE(wait_for_takes(s, 1));
  EXPECT_TRUE(watch.stop().ok());
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string folder = s.folder.parent_path().string() + "/Studio\\nStopped watching.";
  std::vector<std::string> lines;
  for (std::size_t at = 0, lf; (lf = out.find('\n', at)) != std::string::npos; at = lf + 1) {
    lines.push_back(out.substr(at, lf - at));
  }
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], watching_line(s.folder));
  EXPECT_EQ(lines[0].rfind("Watching " + folder + " for changes to: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "Press Ctrl-C to stop.");
  EXPECT_NE(lines[2].find(" SessionSave files=Take\\n[forged] SessionSave files=x entry=y.rpp entry="),
            std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[3], "Stopped watching.");
}

TEST(FolderWatch, StartFailsWithoutAKeyOrAFolder) {
  WatchedSession s;
  auto p = s.head();
  for (const auto& c : p.manifest.contributors)
    ASSERT_TRUE(core::keystore::delete_key(keyring(), c.contributor_id).ok());
  auto st = run(signing(), p, 0s, std::stop_token());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message.rfind("no signing key found in OS secure storage", 0), 0u)
      << st.error().chain();
}

TEST(FolderWatch, StartFailsForAFolderThatIsGone) {
  WatchedSession s;
  auto p = s.head();
  fs::rename(s.folder, s.folder.parent_path() / "Elsewhere");
  auto st = run(signing(), p, 0s, std::stop_token());
  fs::rename(s.folder.parent_path() / "Elsewhere", s.folder);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "failed to watch " + s.folder.string()) << st.error().chain();
}

}  // namespace
}  // namespace tamsel::ops::watch_loop

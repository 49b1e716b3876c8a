// The watcher program when things go wrong around it: killed and started again while saves were
// made, pipes and devices named like project files, and a history that no longer reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "daemon_process.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/hash.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/testing/forged_history.hpp"
#include "tamsel/testing/keyring.hpp"

namespace tamsel::daemon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::kDaemon;
using testing::Stream;
using testing::wait_for_output;
using testing::wait_for_status;
using testing::wait_for_watcher;
using testing::watched_session;

// A watched session in a throwaway store, its key removed at the end.
struct Studio {
  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir music;
  fs::path song = fs::absolute(music / "Song");
  std::string work_id = watched_session(song, std::string("Song"));

  ~Studio() {
    if (auto p = core::store::open_project(song); p.ok()) {
      for (const auto& c : p->manifest.contributors)
        (void)core::keystore::delete_key(tamsel::testing::keyring(), c.contributor_id);
    }
  }
  core::OpenedProject open() const { return std::move(core::store::open_project(song)).value(); }
  // Saves as DAWs do: written beside the project file and renamed over it.
  void save(const std::string& name, const std::string& content) const {
    tamsel::testing::write_file(song / (name + ".saving"), content);
    fs::rename(song / (name + ".saving"), song / name);
  }
  std::string newest_fingerprint_of(const std::string& local_path) const {
    const auto p = open();
    for (auto e = p.entries.rbegin(); e != p.entries.rend(); ++e) {
      for (const auto& r : e->content_refs) {
        if (r.storage.local_path == local_path) return r.sha256_hash;
      }
    }
    return "";
  }
};

std::string sha256_of(const std::string& content) {
  core::hash::Sha256 h;
  h.update(reinterpret_cast<const unsigned char*>(content.data()), content.size());
  return h.hex();
}

// Waits until `pred` holds, at most `limit`.
template <typename Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Killed without warning and started again: a save made while it was down is recorded when it
// starts, and a start with nothing saved meanwhile records nothing.
TEST(WatcherProcess, SavesMadeWhileItWasDownAreRecordedWhenItStarts) {
  Studio s;
  ASSERT_FALSE(s.work_id.empty());
  s.save("Song.rpp", "take 0");
  const std::string watching = "Watching " + s.song.string() + " for changes to";
  // Saves a marker and waits until a take records it: what the watch found at its start, if
  // anything, has been recorded by then (in that take or before it).
  auto mark = [&](const std::string& text) {
    s.save("Marker.rpp", text);
    return eventually([&] { return s.newest_fingerprint_of("Marker.rpp") == sha256_of(text); });
  };
  {
    ChildProcess daemon(kDaemon, {});
    ASSERT_TRUE(wait_for_output(daemon, watching)) << daemon.out() << daemon.err();
    ASSERT_TRUE(mark("first start")) << daemon.out() << daemon.err();
    EXPECT_EQ(s.newest_fingerprint_of("Song.rpp"), sha256_of("take 0"));  // saved before any watcher ran
    daemon.signal(SIGKILL);
    (void)daemon.wait(20s);
  }
  std::string content = "take 0";
  for (int trial = 1; trial <= 6; ++trial) {
    const bool saved_while_down = trial % 3 != 0;
    const std::size_t before = s.open().entries.size();
    if (saved_while_down) {
      content = "take " + std::to_string(trial);
      s.save("Song.rpp", content);
    }
    ChildProcess daemon(kDaemon, {});
    ASSERT_TRUE(wait_for_output(daemon, watching)) << daemon.out() << daemon.err();
    ASSERT_TRUE(mark("trial " + std::to_string(trial))) << daemon.out() << daemon.err();
    daemon.signal(SIGKILL);
    (void)daemon.wait(20s);

    // The takes since the restart: the changed project file (when there was one) and the marker.
    const auto p = s.open();
    std::vector<std::string> recorded;
    for (std::size_t i = before; i < p.entries.size(); ++i) {
      for (const auto& r : p.entries[i].content_refs) recorded.push_back(r.storage.local_path);
    }
    std::sort(recorded.begin(), recorded.end());
    const std::vector<std::string> expected = saved_while_down
                                                  ? std::vector<std::string>{"Marker.rpp", "Song.rpp"}
                                                  : std::vector<std::string>{"Marker.rpp"};
    EXPECT_EQ(recorded, expected) << "trial " << trial << "\n" << daemon.out();
    EXPECT_EQ(s.newest_fingerprint_of("Song.rpp"), sha256_of(content)) << "trial " << trial;
  }
}

// A pipe and a link to /dev/zero named like project files are never opened: the watcher warns,
// records the real save beside them, and Ctrl-C ends it.
TEST(WatcherProcess, PipesAndDevicesNamedLikeProjectFilesNeverHoldIt) {
  Studio s;
  ASSERT_FALSE(s.work_id.empty());
  ChildProcess daemon(kDaemon, {});
  ASSERT_TRUE(wait_for_output(daemon, "Watching " + s.song.string() + " for changes to")) << daemon.err();
  ASSERT_EQ(::mkfifo((s.song / "Pipe.rpp").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", s.song / "Zero.rpp");
  {
    core::UniqueFd fifo(::open((s.song / "Pipe.rpp").c_str(), O_RDWR | O_NONBLOCK));
    ASSERT_TRUE(fifo.valid());
    ASSERT_EQ(::write(fifo.get(), "x", 1), 1);
  }
  s.save("Song.rpp", "the real save");
  ASSERT_TRUE(
      wait_for_status(s.work_id, [](const ops::ProjectStatus& p) { return p.current_sequence >= 1; }));
  for (const char* name : {"Pipe.rpp", "Zero.rpp"}) {
    EXPECT_TRUE(
        wait_for_output(daemon, (s.song / name).string() + " is not a regular file", 20s, Stream::Err))
        << daemon.err();
  }
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(20s), std::optional<int>(0)) << daemon.err();
  const auto p = s.open();
  ASSERT_EQ(p.entries.size(), 1u);
  ASSERT_EQ(p.entries[0].content_refs.size(), 1u);
  EXPECT_EQ(p.entries[0].content_refs[0].storage.local_path, "Song.rpp");
}

// A history that no longer reads stops the session's watch with a line that says what is wrong and
// where; the session stays listed, and is not started again (and again) at every pass, until its
// history changes.
TEST(WatcherProcess, AHistoryThatDoesNotReadStopsTheWatchAndTheSessionStaysListed) {
  Studio s;
  ASSERT_FALSE(s.work_id.empty());
  s.save("Song.rpp", "recorded");
  ChildProcess daemon(kDaemon, {});
  const std::string watching = "Watching " + s.song.string() + " (Song)";
  ASSERT_TRUE(
      wait_for_status(s.work_id, [](const ops::ProjectStatus& p) { return p.current_sequence >= 1; }));

  const auto p = s.open();
  const std::string good = tamsel::testing::read_file(p.paths.ledger_path);
  const std::string damaged = good + "{\"not\": an entry}\n";
  tamsel::testing::write_file(p.paths.ledger_path, damaged);
  s.save("Song.rpp", "not to be signed on a damaged history");
  const std::string stopped = "Stopped watching " + s.song.string() + ": failed to read " +
                              p.paths.ledger_path.string() + ": failed to parse JSON at " +
                              p.paths.ledger_path.string() + " line 2";
  ASSERT_TRUE(wait_for_output(daemon, stopped, 30s)) << daemon.out() << daemon.err();

  // Listed still, also after a pass; watched again once the history is put right.
  ASSERT_TRUE(ops::daemon_client::request_rescan().ok());
  ASSERT_TRUE(ops::daemon_client::request_rescan().ok());
  auto listed = wait_for_status(
      s.work_id, [](const ops::ProjectStatus&) { return true; }, 20s);
  ASSERT_TRUE(listed.has_value());
  std::this_thread::sleep_for(500ms);  // a pass that would start it again has run by now
  const std::string out = daemon.out();
  std::size_t starts = 0;
  for (auto at = out.find(watching); at != std::string::npos; at = out.find(watching, at + 1)) ++starts;
  EXPECT_EQ(starts, 1u) << out;
  EXPECT_EQ(tamsel::testing::read_file(p.paths.ledger_path), damaged);  // nothing signed on top of it

  tamsel::testing::write_file(p.paths.ledger_path, good);
  ASSERT_TRUE(ops::daemon_client::request_rescan().ok());
  ASSERT_TRUE(wait_for_output(daemon, watching, 20s, Stream::Out, 2)) << daemon.out();
  ASSERT_TRUE(
      wait_for_status(s.work_id, [](const ops::ProjectStatus& st) { return st.current_sequence >= 2; }))
      << daemon.out() << daemon.err();
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(20s), std::optional<int>(0)) << daemon.err();
}

// A forged history (one that reads and links, but that the chain check faults) is never signed
// over: neither after the watcher's own takes, when another writer forged it behind its back, nor
// by a watcher started on it. The watch stops with a line that says what is wrong and where, in the
// chain check's words, and the session's files stay as the forger left them.
TEST(WatcherProcess, AForgedHistoryIsNeverSignedOverAndStopsTheWatch) {
  for (const auto& forgery : {tamsel::testing::edited_and_relinked(),
                              tamsel::testing::signed_by_a_contributor_never_introduced()}) {
    SCOPED_TRACE(forgery.what);
    Studio s;
    ASSERT_FALSE(s.work_id.empty());
    const auto paths = s.open().paths;
    std::string ledger, manifest, stopped;
    {
      ChildProcess daemon(kDaemon, {});
      s.save("Song.rpp", "take 1");
      ASSERT_TRUE(
          wait_for_status(s.work_id, [](const ops::ProjectStatus& p) { return p.current_sequence >= 1; }))
          << daemon.out() << daemon.err();
      s.save("Song.rpp", "take 2");
      ASSERT_TRUE(
          wait_for_status(s.work_id, [](const ops::ProjectStatus& p) { return p.current_sequence >= 2; }))
          << daemon.out() << daemon.err();

      // Forged between two of the watcher's takes (under the ledger lock, so as not to race a take).
      const tamsel::testing::ForgerKey mallory;
      std::string why;
      {
        auto lock = core::fsutil::acquire_lock_file(paths.ledger_path);
        ASSERT_TRUE(lock.ok());
        why = tamsel::testing::forge_history(paths, forgery, mallory);
      }
      ledger = tamsel::testing::read_file(paths.ledger_path);
      manifest = tamsel::testing::read_file(paths.manifest_path);
      stopped = "Stopped watching " + s.song.string() + ": the signed history in " +
                paths.ledger_path.string() + " is damaged; nothing is signed on top of it: " + why + "\n";
      s.save("Song.rpp", "not to be signed on a forged history");
      ASSERT_TRUE(wait_for_output(daemon, "Stopped watching " + s.song.string(), 30s))
          << daemon.out() << daemon.err();
      EXPECT_NE(daemon.out().find(stopped), std::string::npos) << daemon.out();
      daemon.signal(SIGINT);
      EXPECT_EQ(daemon.wait(20s), std::optional<int>(0)) << daemon.err();
    }
    EXPECT_EQ(tamsel::testing::read_file(paths.ledger_path), ledger);
    EXPECT_EQ(tamsel::testing::read_file(paths.manifest_path), manifest);

    // A watcher started on it, with a save made while none ran: its first take is refused the same way.
    s.save("Song.rpp", "saved while no watcher ran");
    ChildProcess daemon(kDaemon, {});
    ASSERT_TRUE(wait_for_output(daemon, "Stopped watching " + s.song.string(), 30s))
        << daemon.out() << daemon.err();
    EXPECT_NE(daemon.out().find(stopped), std::string::npos) << daemon.out();
    daemon.signal(SIGINT);
    EXPECT_EQ(daemon.wait(20s), std::optional<int>(0)) << daemon.err();
    EXPECT_EQ(tamsel::testing::read_file(paths.ledger_path), ledger);
    EXPECT_EQ(tamsel::testing::read_file(paths.manifest_path), manifest);
  }
}

}  // namespace
}  // namespace tamsel::daemon

#include "tamsel/ops/session/stop_tracking.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "session_fixture.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/ops/session/session_folder.hpp"
#include "tamsel/ops/session/session_list.hpp"
#include "tamsel/testing/child_process.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::ops::testing::signing;
using tamsel::testing::keyring;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

std::vector<core::RegistryEntry> registry_entries() {
  auto entries = core::registry::load_entries();
  EXPECT_TRUE(entries.ok());
  return entries.ok() ? *entries : std::vector<core::RegistryEntry>{};
}

void list_twice(const std::string& work_id, const fs::path& folder) {
  ASSERT_TRUE(core::registry::add_project(work_id, folder.string(), std::nullopt).ok());
}

TEST(StopTracking, RemovesKeysHistoryPointerAndEveryRegistryEntryButNotTheUsersFiles) {
  ScopedTamselHome home;
  TempDir dir;
  const fs::path song = dir / "song";
  const auto made = testing::make_session(song, std::string("Song"));
  write_file(song / "song.als", "project");
  write_file(song / "Audio" / "take1.wav", "audio");
  testing::sign_entry(song);
  // A second contributor, then the first one's key goes missing.
  testing::Warnings rotation_warnings;
  ASSERT_TRUE(move_to_new_machine(signing(), song, std::nullopt, false, rotation_warnings.sink()).ok());
  const auto contributors = testing::open(song).manifest.contributors;
  ASSERT_EQ(contributors.size(), 2u);
  ASSERT_TRUE(core::keystore::delete_key(keyring(), contributors[0].contributor_id).ok());
  // The history folder holds a read-only file and a read-only folder.
  write_file(fs::path(made.history_dir) / "objects" / std::string(64, 'a'), "copy");
  ::chmod((fs::path(made.history_dir) / "objects" / std::string(64, 'a')).c_str(), 0400);
  ::chmod((fs::path(made.history_dir) / "objects").c_str(), 0500);
  // A link inside the history is removed, not followed.
  write_file(dir / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(dir / "outside", fs::path(made.history_dir) / "link");
  list_twice(made.work_id, song);
  ASSERT_EQ(registry_entries().size(), 2u);

  testing::Warnings warnings;
  Status stopped = stop_tracking(keyring(), song, warnings.sink());
  ASSERT_TRUE(stopped.ok()) << stopped.error().chain();

  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_EQ(warnings.lines[0].rfind("WARNING: failed to delete key for contributor Ada (" +
                                        contributors[0].contributor_id + ") from OS secure storage: ",
                                    0),
            0u)
      << warnings.lines[0];
  EXPECT_NE(warnings.lines[0].find("(you may need to remove it manually)"), std::string::npos);
  EXPECT_FALSE(core::keystore::load_key(keyring(), contributors[1].contributor_id).ok());
  EXPECT_FALSE(fs::exists(made.history_dir));
  EXPECT_FALSE(fs::exists(song / ".tamsel"));
  EXPECT_TRUE(registry_entries().empty());
  EXPECT_EQ(tamsel::testing::read_file(song / "song.als"), "project");
  EXPECT_EQ(tamsel::testing::read_file(song / "Audio" / "take1.wav"), "audio");
  EXPECT_EQ(tamsel::testing::read_file(dir / "outside" / "keep.txt"), "keep");

  // The folder is no session any more and can become a new one.
  EXPECT_FALSE(core::store::open_project(song).ok());
  const auto again = testing::make_session(song);
  EXPECT_NE(again.work_id, made.work_id);
}

TEST(StopTracking, DeletesNothingForAFolderThatIsNoSession) {
  ScopedTamselHome home;
  TempDir dir;
  write_file(dir / "song.als", "x");
  testing::Warnings warnings;
  Status stopped = stop_tracking(keyring(), dir.path(), warnings.sink());
  ASSERT_FALSE(stopped.ok());
  EXPECT_NE(stopped.error().message.find("is not a tamsel project"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "song.als"));
}

TEST(RemoveFromList, DropsEveryEntryAndLeavesTheHistory) {
  ScopedTamselHome home;
  TempDir dir;
  const auto made = testing::make_session(dir / "song", std::string("Song"));
  testing::sign_entry(dir / "song");
  const auto other = testing::make_session(dir / "other");
  list_twice(made.work_id, dir / "song");

  ASSERT_TRUE(remove_from_list(made.work_id).ok());
  const auto left = registry_entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].work_id, other.work_id);
  EXPECT_TRUE(fs::exists(dir / "song" / ".tamsel"));
  EXPECT_EQ(testing::open(dir / "song").entries.size(), 1u);

  // Added again, it keeps its whole history.
  testing::Warnings warnings;
  ASSERT_TRUE(add_to_registry(dir / "song", warnings.sink()).ok());
  EXPECT_EQ(registry_entries().size(), 2u);
  EXPECT_EQ(testing::open(dir / "song").entries.size(), 1u);

  // An unknown work id still succeeds.
  EXPECT_TRUE(remove_from_list("not-a-listed-id").ok());
  EXPECT_EQ(registry_entries().size(), 2u);
}

// Fills a history's content store with `count` small saved copies, so that deleting it takes a while.
void add_saved_copies(const fs::path& history_dir, int count) {
  const fs::path objects = history_dir / "objects";
  fs::create_directories(objects);
  for (int i = 0; i < count; ++i) {
    char name[65];
    std::snprintf(name, sizeof name, "%064x", i);
    write_file(objects / name, "copy");
  }
}

// This test program run afresh as a child (its own connection to the keyring) that stops tracking
// `folder`, told through its environment. Everything is made before the fork; `exec` only runs it.
class StopTrackingChild {
 public:
  explicit StopTrackingChild(const fs::path& folder)
      : env_text_{"TAMSEL_TEST_STOP_TRACKING_FOLDER=" + folder.string()} {
    for (char** e = environ; *e != nullptr; ++e) env_text_.emplace_back(*e);
    for (auto& e : env_text_) env_.push_back(e.data());
    env_.push_back(nullptr);
  }
  StopTrackingChild(const StopTrackingChild&) = delete;
  StopTrackingChild& operator=(const StopTrackingChild&) = delete;

  int exec() {
    ::execve("/proc/self/exe", argv_, env_.data());
    return 127;
  }

 private:
  std::vector<std::string> env_text_;
  std::vector<char*> env_;
  char program_[10] = "ops_tests";
  char filter_[36] = "--gtest_filter=StopTrackingChild.*";
  char* argv_[3] = {program_, filter_, nullptr};
};

// Run only as the child process of the kill test below: stops tracking the session in the folder
// the test names in TAMSEL_TEST_STOP_TRACKING_FOLDER.
TEST(StopTrackingChild, StopsTrackingTheFolderItIsGiven) {
  const char* folder = std::getenv("TAMSEL_TEST_STOP_TRACKING_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "runs only as the child of StopTracking.AKill...";
  Status stopped = stop_tracking(keyring(), fs::path(folder), [](const std::string&) {});
  ASSERT_TRUE(stopped.ok()) << stopped.error().chain();
}

bool listed(const std::string& work_id) {
  auto entries = core::registry::load_entries();
  if (!entries.ok()) return true;  // a registry being replaced this instant: ask again
  return std::any_of(entries->begin(), entries->end(),
                     [&](const core::RegistryEntry& e) { return e.work_id == work_id; });
}

std::size_t count_files(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

TEST(StopTracking, AKillAtAnyMomentNeverLeavesAListedSessionWithoutItsKey) {
  ScopedTamselHome home;
  TempDir dir;
  constexpr int kRounds = 12;
  constexpr int kSavedCopies = 4000;
  struct Round {
    fs::path folder;
    core::InitOutcome made;
    std::string key;
  };
  std::vector<Round> rounds;
  int cut_short = 0;
  std::chrono::steady_clock::duration whole_run{};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Round r;
    r.folder = dir / ("song " + std::to_string(round));
    r.made = testing::make_session(r.folder, std::string("Song"), true);
    testing::sign_entry(r.folder);
    r.key = testing::open(r.folder).manifest.contributors.back().contributor_id;
    const fs::path store = fs::path(r.made.history_dir).parent_path().parent_path();
    // Many saved copies, so that deleting the history takes a while.
    add_saved_copies(r.made.history_dir, kSavedCopies);
    const fs::path leaving = store / "removing" / r.made.work_id / "objects";

    StopTrackingChild stopping(r.folder);
    tamsel::testing::ChildProcess child([&] { return stopping.exec(); });
    ASSERT_TRUE(child.started());
    const auto started = std::chrono::steady_clock::now();
    // The kill comes at a different moment each round: at once, once the session has left the
    // list, once its saved copies are being deleted, or at a growing share of a whole run.
    auto wait_for = [&](const std::function<bool()>& moment) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!moment() && std::chrono::steady_clock::now() < deadline) {
        // Too late when it has ended (looked at without reaping it, so its id stays its own).
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child.pid())
          return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    };
    switch (round) {
      case 0:  // runs to its end: how long a whole run takes here sets the later rounds' moments
        EXPECT_EQ(child.wait(), 0);
        whole_run = std::chrono::steady_clock::now() - started;
        break;
      case 1:
        break;
      case 2:
        wait_for([&] { return !listed(r.made.work_id); });
        break;
      case 3:
        wait_for([&] { return fs::exists(leaving) && count_files(leaving) < kSavedCopies / 2; });
        break;
      default:
        std::this_thread::sleep_until(started + whole_run * (round - 1) / 10);
        break;
    }
    if (round != 0) child.kill();
    const int status = child.wait();
    if (status == 128 + SIGKILL) ++cut_short;

    // Whatever the moment: a listed session keeps its key and its whole history, and a key that is
    // gone went after the session had left the list and the store's projects.
    const bool key_there = core::keystore::load_key(keyring(), r.key).ok();
    if (listed(r.made.work_id)) {
      EXPECT_TRUE(key_there);
      auto opened = core::store::open_project(r.folder);
      ASSERT_TRUE(opened.ok()) << opened.error().chain();
      EXPECT_EQ(opened->entries.size(), 1u);
      EXPECT_EQ(count_files(fs::path(r.made.history_dir) / "objects"), std::size_t{kSavedCopies});
    }
    if (!key_there) {
      EXPECT_FALSE(fs::exists(r.made.history_dir));
    }
    rounds.push_back(std::move(r));
  }
  EXPECT_GE(cut_short, 3) << "the kills came after the stop tracking had ended";
  std::printf("stop tracking killed in %d of %d rounds\n", cut_short, kRounds);

  // The next stop tracking finishes what the kills left: every key, every history, every removal.
  for (const Round& r : rounds) {
    if (!fs::exists(r.folder / ".tamsel") || !fs::exists(r.made.history_dir)) continue;
    Status stopped = stop_tracking(keyring(), r.folder, [](const std::string&) {});
    EXPECT_TRUE(stopped.ok()) << stopped.error().chain();
  }
  const fs::path last = dir / "last";
  const auto made = testing::make_session(last);
  const fs::path store = fs::path(made.history_dir).parent_path().parent_path();
  ASSERT_TRUE(stop_tracking(keyring(), last, [](const std::string&) {}).ok());
  EXPECT_EQ(count_files(store / "removing"), 0u);
  EXPECT_EQ(count_files(store / "projects"), 0u);
  EXPECT_TRUE(registry_entries().empty());
  for (const Round& r : rounds) EXPECT_FALSE(core::keystore::load_key(keyring(), r.key).ok()) << r.folder;
}

// What a stop tracking killed mid-way leaves, the key check finishes; what the list still names, or
// the store still holds as a history, keeps its keys.
TEST(StopTracking, TheKeyCheckFinishesLeftoverRemovalsButNeverTouchesAListedSessionsKey) {
  ScopedTamselHome home;
  TempDir dir;
  struct Session {
    fs::path folder;
    core::InitOutcome made;
    std::string key;
  };
  auto session = [&](const std::string& name, bool copies) {
    Session s;
    s.folder = dir / name;
    s.made = testing::make_session(s.folder, name, copies);
    testing::sign_entry(s.folder);
    s.key = testing::open(s.folder).manifest.contributors.back().contributor_id;
    return s;
  };
  auto key_there = [](const Session& s) { return core::keystore::load_key(keyring(), s.key).ok(); };
  const Session killed = session("killed", true);
  const fs::path store = fs::path(killed.made.history_dir).parent_path().parent_path();
  const fs::path removing = store / "removing";

  // A real stop tracking, killed once the history has left the store's projects (its key may or may
  // not be gone by then: either way the leftover is the key check's to finish).
  add_saved_copies(killed.made.history_dir, 4000);
  StopTrackingChild stopping(killed.folder);
  tamsel::testing::ChildProcess child([&] { return stopping.exec(); });
  ASSERT_TRUE(child.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(removing / killed.made.work_id) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  child.kill();
  const int status = child.wait();
  std::printf("stop tracking %s\n", status == 128 + SIGKILL ? "killed mid-way" : "ended before the kill");

  // The same state made step by step: left the list and the store's projects, key still there.
  const Session cut = session("cut", false);
  ASSERT_TRUE(remove_from_list(cut.made.work_id).ok());
  fs::rename(cut.made.history_dir, removing / cut.made.work_id);
  fs::remove(cut.folder / ".tamsel");
  // A history in the removals whose session the list still names (its stop tracking could not
  // write the list): it keeps its key.
  const Session still_listed = session("still listed", false);
  fs::rename(still_listed.made.history_dir, removing / still_listed.made.work_id);
  // A copy of a history in the removals whose work id the store's projects still hold, unlisted.
  const Session in_projects = session("in projects", false);
  ASSERT_TRUE(remove_from_list(in_projects.made.work_id).ok());
  fs::copy(in_projects.made.history_dir, removing / in_projects.made.work_id, fs::copy_options::recursive);
  // The session whose key is checked.
  const Session shown = session("shown", false);

  EXPECT_TRUE(check_signing_key_after_removals(keyring(), testing::open(shown.folder)));

  EXPECT_FALSE(key_there(killed)) << "killed with status " << status;
  EXPECT_FALSE(key_there(cut));
  EXPECT_FALSE(fs::exists(removing / killed.made.work_id));
  EXPECT_FALSE(fs::exists(removing / cut.made.work_id));
  EXPECT_TRUE(key_there(still_listed));
  EXPECT_TRUE(fs::exists(removing / still_listed.made.work_id / "ledger.jsonl"));
  EXPECT_TRUE(key_there(in_projects));
  EXPECT_TRUE(fs::exists(removing / in_projects.made.work_id / "ledger.jsonl"));
  EXPECT_TRUE(key_there(shown));
  EXPECT_EQ(testing::open(shown.folder).entries.size(), 1u);
  EXPECT_EQ(testing::open(in_projects.folder).entries.size(), 1u);
  EXPECT_EQ(count_files(removing), 2u);
  // No removal is ever left half taken over.
  for (fs::directory_iterator it(removing), end; it != end; ++it)
    EXPECT_FALSE(it->path().filename().string().starts_with(".finishing-")) << it->path();
}

// The pointer a session folder holds now: the work id it names, or nothing.
std::optional<std::string> pointer_names(const fs::path& folder) {
  auto pointer = core::pointer::read_pointer(folder / ".tamsel");
  if (!pointer.ok()) return std::nullopt;
  return pointer->work_id;
}

// A sync tool at work: swaps the pointers of two session folders again and again (one exchange in
// one rename each time) until stopped.
class PointerSwapper {
 public:
  PointerSwapper(const fs::path& a, const fs::path& b)
      : a_((a / ".tamsel").string()), b_((b / ".tamsel").string()), thread_([this] {
          while (!stop_.load()) {
            if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
          }
        }) {}
  PointerSwapper(const PointerSwapper&) = delete;
  PointerSwapper& operator=(const PointerSwapper&) = delete;
  ~PointerSwapper() { stop(); }
  // Waits until the swapping is under way.
  void wait_started() const {
    while (swaps_.load() < 100) std::this_thread::yield();
  }
  // Stops swapping; returns how many swaps were made.
  std::uint64_t stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return swaps_.load();
  }

 private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::thread thread_;
};

// "Stop tracking" on A's row while a sync tool swaps A's pointer with B's: whatever the pointer
// says at any moment, B's history, key, row and pointer stay; what goes is A's, or nothing.
TEST(StopTracking, APointerSwappedWhileItRunsNeverCostsAnotherSessionItsHistoryOrKey) {
  ScopedTamselHome home;
  TempDir dir;
  constexpr int kRuns = 30;
  int stopped_a = 0;
  int refused = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path a = dir / ("A" + std::to_string(run));
    const fs::path b = dir / ("B" + std::to_string(run));
    const auto made_a = testing::make_session(a, std::string("A"));
    const auto made_b = testing::make_session(b, std::string("B"));
    testing::sign_entry(a);
    testing::sign_entry(b);
    const std::string key_a = testing::open(a).manifest.contributors.back().contributor_id;
    const std::string key_b = testing::open(b).manifest.contributors.back().contributor_id;

    Status result;
    {
      PointerSwapper swapper(a, b);
      swapper.wait_started();
      result = for_listed_session(a, made_a.work_id, "stop tracking the session",
                                  [&] { return stop_tracking(keyring(), a, [](const std::string&) {}); });
      swapper.stop();
    }
    // B whole: its history with its entry, its key, its row, and a pointer that names it.
    EXPECT_TRUE(fs::exists(fs::path(made_b.history_dir) / "ledger.jsonl"));
    EXPECT_TRUE(core::keystore::load_key(keyring(), key_b).ok());
    EXPECT_TRUE(listed(made_b.work_id));
    EXPECT_TRUE(pointer_names(a) == made_b.work_id || pointer_names(b) == made_b.work_id);
    if (result.ok()) {
      ++stopped_a;
      EXPECT_FALSE(fs::exists(made_a.history_dir));
      EXPECT_FALSE(core::keystore::load_key(keyring(), key_a).ok());
      EXPECT_FALSE(listed(made_a.work_id));
    } else {
      // Refused at its one reading, before anything changed.
      ++refused;
      EXPECT_NE(
          result.error().chain().find("the folder now belongs to another session (" + made_b.work_id + ")"),
          std::string::npos)
          << result.error().chain();
      EXPECT_TRUE(fs::exists(fs::path(made_a.history_dir) / "ledger.jsonl"));
      EXPECT_TRUE(core::keystore::load_key(keyring(), key_a).ok());
      EXPECT_TRUE(listed(made_a.work_id));
    }
  }
  std::printf("stop tracking ran %d times and was refused %d times\n", stopped_a, refused);
}

// A's row, and A's pointer that does not read or names B: refused before anything changes.
TEST(StopTracking, FromARowAPointerThatDoesNotReadOrNamesAnotherSessionChangesNothing) {
  ScopedTamselHome home;
  TempDir dir;
  const fs::path a = dir / "A";
  const auto made_a = testing::make_session(a, std::string("A"));
  const auto made_b = testing::make_session(dir / "B", std::string("B"));
  testing::sign_entry(a);
  const std::string key_a = testing::open(a).manifest.contributors.back().contributor_id;
  const std::string pointer_a = tamsel::testing::read_file(a / ".tamsel");
  const std::string pointer_b = tamsel::testing::read_file(dir / "B" / ".tamsel");
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"B's pointer", [&] { write_file(a / ".tamsel", pointer_b); },
       "the folder now belongs to another session (" + made_b.work_id + ")"},
      {"cut short", [&] { write_file(a / ".tamsel", pointer_a.substr(0, pointer_a.size() / 2)); },
       "is malformed"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo((a / ".tamsel").c_str(), 0600), 0); }, "is not a tamsel project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(a / ".tamsel");
    c.make();
    Status result = for_listed_session(a, made_a.work_id, "stop tracking the session", [&] {
      return stop_tracking(keyring(), a, [](const std::string&) {});
    });
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().chain().find(c.refusal), std::string::npos) << result.error().chain();
    EXPECT_TRUE(fs::exists(fs::path(made_a.history_dir) / "ledger.jsonl"));
    EXPECT_TRUE(fs::exists(made_b.history_dir));
    EXPECT_TRUE(core::keystore::load_key(keyring(), key_a).ok());
    EXPECT_TRUE(listed(made_a.work_id));
    EXPECT_TRUE(listed(made_b.work_id));
  }
}

// Whatever an entry of the removals is called, the finisher looks at it as at any other: copies of
// a live session's history, a link into the store's projects, and a leftover whose manifest names
// a contributor a listed session names too never cost a listed session its key or its history.
TEST(StopTracking, TheFinisherGuardsEveryEntryWhateverItsNameAndNeverFollowsALink) {
  ScopedTamselHome home;
  TempDir dir;
  const fs::path live = dir / "live";
  const auto made = testing::make_session(live, std::string("Live"));
  testing::sign_entry(live);
  const core::WorkManifest live_manifest = testing::open(live).manifest;
  const std::string live_key = live_manifest.contributors.back().contributor_id;
  const fs::path store = fs::path(made.history_dir).parent_path().parent_path();
  const fs::path removing = store / "removing";
  fs::create_directories(removing);

  // A finisher killed after its rename, then the session restored from a backup: a copy of its
  // history, and one of its manifest alone, under taken-over names.
  fs::copy(made.history_dir, removing / (".finishing-4242-" + made.work_id), fs::copy_options::recursive);
  fs::create_directories(removing / ".finishing-x");
  fs::copy_file(fs::path(made.history_dir) / "manifest.json", removing / ".finishing-x" / "manifest.json");
  // A link to the live history, and one to a folder outside the store.
  fs::create_directory_symlink(fs::path("..") / "projects" / made.work_id, removing / ".finishing-link");
  fs::create_directory_symlink(fs::path(made.history_dir), removing / (made.work_id + "-link"));
  write_file(dir / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(dir / "outside", removing / "outside-link");
  // A leftover of a session gone for good whose manifest names the live session's contributor as
  // well as one of its own.
  const auto gone = testing::make_session(dir / "gone", std::string("Gone"));
  const std::string gone_key = testing::open(dir / "gone").manifest.contributors.back().contributor_id;
  core::WorkManifest shared = testing::open(dir / "gone").manifest;
  shared.contributors.push_back(live_manifest.contributors.back());
  ASSERT_TRUE(core::store::write_manifest(fs::path(gone.history_dir) / "manifest.json", shared).ok());
  ASSERT_TRUE(remove_from_list(gone.work_id).ok());
  fs::rename(gone.history_dir, removing / (".finishing-77-" + gone.work_id));
  fs::remove(dir / "gone" / ".tamsel");

  // The key check of the live session's page runs the finisher.
  EXPECT_TRUE(check_signing_key_after_removals(keyring(), testing::open(live)));

  EXPECT_TRUE(core::keystore::load_key(keyring(), live_key).ok());
  EXPECT_EQ(testing::open(live).entries.size(), 1u);
  EXPECT_TRUE(listed(made.work_id));
  EXPECT_TRUE(fs::exists(removing / (".finishing-4242-" + made.work_id) / "ledger.jsonl"));
  EXPECT_TRUE(fs::exists(removing / ".finishing-x" / "manifest.json"));
  EXPECT_TRUE(fs::is_symlink(removing / ".finishing-link"));
  EXPECT_TRUE(fs::is_symlink(removing / (made.work_id + "-link")));
  EXPECT_TRUE(fs::is_symlink(removing / "outside-link"));
  EXPECT_EQ(tamsel::testing::read_file(dir / "outside" / "keep.txt"), "keep");
  // The leftover of the session gone for good is finished: its own key goes, the shared one stays.
  EXPECT_FALSE(core::keystore::load_key(keyring(), gone_key).ok());
  EXPECT_EQ(count_files(removing), 5u);
  for (fs::directory_iterator it(removing), end; it != end; ++it)
    EXPECT_EQ(it->path().filename().string().find(gone.work_id), std::string::npos) << it->path();

  // Unlisted, its history still in the store's projects: the copies still keep their hands off.
  ASSERT_TRUE(remove_from_list(made.work_id).ok());
  EXPECT_TRUE(check_signing_key_after_removals(keyring(), testing::open(live)));
  EXPECT_TRUE(core::keystore::load_key(keyring(), live_key).ok());
  EXPECT_EQ(testing::open(live).entries.size(), 1u);
  EXPECT_EQ(count_files(removing), 5u);
}

}  // namespace
}  // namespace tamsel::ops

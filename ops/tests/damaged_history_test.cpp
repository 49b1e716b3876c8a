// A take, by hand or by the watcher, never goes on top of a history that lost entries, and says so
// in the same words; a take whose entry was committed stands even when the manifest cannot follow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <functional>
#include <future>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "session_fixture.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/project_head.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/ops/watch/watch_loop.hpp"
#include "tamsel/testing/forged_history.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::ops::testing::signing;
using namespace std::chrono_literals;
using tamsel::testing::read_file;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// "Sign this take" on the session in `folder`, as the application runs it; its result.
Result<TakeSignedTexts> sign_by_hand(const fs::path& folder) {
  return sign_take(signing(), folder, {});
}

// A project file saved long enough ago to count as settled.
void save_settled(const fs::path& file, const std::string& content) {
  write_file(file, content);
  fs::last_write_time(file, fs::last_write_time(file) - 10s);
}

// Saves the project file and asks for a take by hand, then starts the watcher on the session: both
// refuse with `refusal` among their words (the same words), the watch ends as halted, and each of
// `unchanged`'s files keeps its content.
void refused_by_hand_and_by_the_watch(const fs::path& folder, const std::string& refusal,
                                      const std::vector<std::pair<fs::path, std::string>>& unchanged) {
  auto files_unchanged = [&] {
    for (const auto& [file, content] : unchanged) EXPECT_EQ(read_file(file), content) << file;
  };
  save_settled(folder / "Song.rpp", "<REAPER_PROJECT v1>");
  auto by_hand = sign_by_hand(folder);
  ASSERT_FALSE(by_hand.ok());
  const std::string words = by_hand.error().chain();
  EXPECT_NE(words.find(refusal), std::string::npos) << words;
  EXPECT_TRUE(core::store::is_damaged_history(by_hand.error())) << words;
  files_unchanged();

  // The watcher meets the same history when it starts and records the save made meanwhile: it stops
  // and says why, in the same words, and the session's watch ends as halted.
  ::testing::internal::CaptureStdout();
  auto watch = std::async(std::launch::async, [&] {
    return watch_loop::run(signing(), core::store::open_project_head(folder).value(), 0s, std::stop_token());
  });
  const bool ended = watch.wait_for(30s) == std::future_status::ready;
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended) << out;
  auto end = watch.get();
  ASSERT_TRUE(end.ok()) << end.error().chain();
  EXPECT_EQ(end->halted, words);
  EXPECT_NE(out.find("Stopped watching " + folder.string() + ": " + words + "\n"), std::string::npos) << out;
  files_unchanged();
}

TEST(DamagedHistory, TakeByHandAndWatchStopWithTheSameWords) {
  struct Case {
    const char* what;
    // The ledger's text after the damage, from the ledger as committed.
    std::function<std::string(const std::string&)> damage;
    // The refusal's first words, after "the signed history in {ledger} is damaged; nothing is signed
    // on top of it: ".
    std::function<std::string(const std::string& head)> why;
  };
  auto without_last_line = [](const std::string& whole) {
    return whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1);
  };
  const Case cases[] = {
      // The history would still verify, one take short.
      {"last line removed", without_last_line,
       [](const std::string& head) {
         return "entry #2 is missing: manifest.json counts 3 entries (head " + head +
                "), but ledger.jsonl holds 2 complete ones";
       }},
      // The committed head damaged and its line feed removed: no torn tail to cut.
      {"last line damaged, without its line feed",
       [&](const std::string& whole) { return without_last_line(whole) + "{\"entry_id\": \"damaged"; },
       [](const std::string& head) {
         return "entry #2 is missing: manifest.json counts 3 entries (head " + head +
                "), but ledger.jsonl holds 2 complete ones, and its last line (line 3) does not read: ";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTamselHome home;
    TempDir music;
    const fs::path folder = fs::canonical(music.path()) / "Song";
    testing::make_session(folder, std::string("Song"));
    for (int i = 0; i < 3; ++i) testing::sign_entry(folder);
    const auto paths = testing::open(folder).paths;
    const std::string head = testing::open(folder).manifest.current_head_hash.value();
    const std::string damaged = c.damage(read_file(paths.ledger_path));
    write_file(paths.ledger_path, damaged);
    const std::string refusal = "the signed history in " + paths.ledger_path.string() +
                                " is damaged; nothing is signed on top of it: " + c.why(head);

    refused_by_hand_and_by_the_watch(folder, refusal, {{paths.ledger_path, damaged}});
  }
}

// A forged history, one that still reads and links but that the chain check faults, is signed over
// neither by hand nor by the watcher: both say what is wrong and where, in the chain check's words,
// and nothing is written.
TEST(DamagedHistory, AForgedHistoryIsSignedOverNeitherByHandNorByTheWatch) {
  for (const auto& forgery : {tamsel::testing::edited_and_relinked(),
                              tamsel::testing::signed_by_a_contributor_never_introduced()}) {
    SCOPED_TRACE(forgery.what);
    ScopedTamselHome home;
    TempDir music;
    const fs::path folder = fs::canonical(music.path()) / "Song";
    testing::make_session(folder, std::string("Song"));
    for (int i = 0; i < 3; ++i) testing::sign_entry(folder);
    const auto paths = testing::open(folder).paths;
    // This process has appended to the ledger and checked it: the forgery comes after.
    const tamsel::testing::ForgerKey mallory;
    const std::string why = tamsel::testing::forge_history(paths, forgery, mallory);
    const std::string ledger = read_file(paths.ledger_path);
    const std::string manifest = read_file(paths.manifest_path);
    const std::string refusal = "the signed history in " + paths.ledger_path.string() +
                                " is damaged; nothing is signed on top of it: " + why;
    {
      const auto opened = testing::open(folder);
      const auto report = core::verify::verify_chain(opened.manifest.contributors, opened.entries);
      ASSERT_TRUE(report.issue);
      ASSERT_EQ(report.issue->fmt(), why);
    }

    refused_by_hand_and_by_the_watch(folder, refusal,
                                     {{paths.ledger_path, ledger}, {paths.manifest_path, manifest}});
  }
}

// Keeps a folder's entries as they are (nothing created, removed or renamed in it, even by root)
// for the life of the object, where the file system allows it.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
    int flags = 0;
    if (::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~ImmutableFolder() {
    int flags = 0;
    if (set_ && ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags);
    }
  }
  [[nodiscard]] bool set() const { return set_; }

 private:
  core::UniqueFd fd_;
  bool set_ = false;
};

TEST(DamagedHistory, ATakeWhoseManifestCannotBeWrittenStandsAndTheNextBringsItForward) {
  ScopedTamselHome home;
  TempDir music;
  const fs::path folder = music / "Song";
  testing::make_session(folder, std::string("Song"));
  save_settled(folder / "Song.rpp", "<REAPER_PROJECT v1>");
  ASSERT_TRUE(sign_by_hand(folder).ok());
  const auto paths = testing::open(folder).paths;
  const std::string manifest = read_file(paths.manifest_path);

  save_settled(folder / "Song.rpp", "<REAPER_PROJECT v2>");
  Result<TakeSignedTexts> second = Error("not run");
  std::string err;
  {
    // Nothing can be made in the history folder: the manifest's new text cannot be written, while the
    // ledger, which exists, still takes its line.
    ImmutableFolder frozen(paths.history_dir);
    if (!frozen.set()) GTEST_SKIP() << "this file system keeps no immutable folders";
    ::testing::internal::CaptureStderr();
    second = sign_by_hand(folder);
    err = ::testing::internal::GetCapturedStderr();
  }
  ASSERT_TRUE(second.ok()) << second.error().chain();
  const auto ledger = core::store::read_ledger(paths.ledger_path).value().entries;
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(second->status, "Saved and signed as ledger entry " + ledger[1].entry_hash.substr(0, 12) + ".");
  EXPECT_EQ(err.rfind("WARNING: the take was signed as ledger entry " + ledger[1].entry_hash.substr(0, 12) +
                          ", but the project's manifest could not be updated (the next take brings it up "
                          "to date): failed to update " +
                          paths.manifest_path.string() + ": I/O error at " + paths.manifest_path.string() +
                          ": Operation not permitted (os error 1)",
                      0),
            0u)
      << err;
  EXPECT_EQ(err.find("checkpoint failed"), std::string::npos);
  EXPECT_EQ(read_file(paths.manifest_path), manifest);

  save_settled(folder / "Song.rpp", "<REAPER_PROJECT v3>");
  ASSERT_TRUE(sign_by_hand(folder).ok());
  const auto after = testing::open(folder);
  ASSERT_EQ(after.entries.size(), 3u);
  EXPECT_EQ(after.manifest.current_sequence, 3u);
  EXPECT_EQ(after.manifest.current_head_hash, after.entries[2].entry_hash);
  EXPECT_FALSE(core::verify::verify_chain(after.manifest.contributors, after.entries).issue);
}

}  // namespace
}  // namespace tamsel::ops

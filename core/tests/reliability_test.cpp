// The ledger under stress from real processes: concurrent appenders, appenders killed mid-write,
// and damage to committed bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "store_fixture.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/testing/child_process.hpp"

namespace tamsel::core {
namespace {

using tamsel::testing::ChildProcess;
using tamsel::testing::Pipe;
using tamsel::testing::read_file;
using tamsel::testing::write_file;
using testing::TestProject;

// Opens the project, repairs a torn tail, and checks that what is left is a whole, verifying chain
// whose head the manifest does not pass.
void expect_sound_history(const TestProject& p) {
  auto opened = store::open_project(p.folder);
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  auto repaired = store::repair_ledger_tail(*opened);
  ASSERT_TRUE(repaired.ok()) << repaired.error().chain();
  auto read = store::read_ledger(p.paths.ledger_path);
  ASSERT_TRUE(read.ok()) << read.error().to_error().chain();
  EXPECT_FALSE(read->torn_tail);
  const auto report = verify::verify_chain(opened->manifest.contributors, read->entries);
  EXPECT_FALSE(report.issue) << report.issue->fmt();
  EXPECT_EQ(report.entries_verified, read->entries.size());
  EXPECT_LE(opened->manifest.current_sequence, read->entries.size());
}

TEST(LedgerReliability, TwoProcessesAppendingAtOnceMakeOneContiguousChain) {
  TestProject p;
  constexpr int kPerProcess = 500;
  // Each process pauses a few milliseconds after each of its appends, as any real writer does
  // between takes. Without a pause the lock is released and taken again at once, and a waiter that
  // retries every 50 ms may never see it free: a tight loop would starve the other process rather
  // than test the ledger.
  auto appender = [&](const char* who) {
    return [&p, who] {
      std::minstd_rand pause_rng(static_cast<unsigned>(::getpid()));
      std::uniform_int_distribution<int> pause_ms(1, 8);
      for (int i = 0; i < kPerProcess; ++i) {
        if (!p.append(std::string(who) + " " + std::to_string(i)).ok()) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(pause_rng)));
      }
      return 0;
    };
  };
  ChildProcess a(appender("a"));
  ChildProcess b(appender("b"));
  ASSERT_EQ(a.wait(), 0);
  ASSERT_EQ(b.wait(), 0);

  auto read = store::read_ledger(p.paths.ledger_path);
  ASSERT_TRUE(read.ok());
  const auto& entries = read->entries;
  ASSERT_EQ(entries.size(), 2u * kPerProcess);
  EXPECT_FALSE(read->torn_tail);
  int from_a = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].causal_position, i);
    if (i > 0) {
      ASSERT_EQ(entries[i].parent_entry_hashes, std::vector<std::string>{entries[i - 1].entry_hash});
    }
    from_a += entries[i].notes->starts_with("a ");
  }
  EXPECT_EQ(from_a, kPerProcess);
  const auto report = verify::verify_chain(p.manifest.contributors, entries);
  EXPECT_FALSE(report.issue) << report.issue->fmt();
  EXPECT_EQ(report.entries_verified, entries.size());
  EXPECT_FALSE(report.clock_regression_at);
  const auto manifest = store::load_manifest(p.paths.manifest_path).value();
  EXPECT_EQ(manifest.current_sequence, entries.size());
  EXPECT_EQ(manifest.current_head_hash, entries.back().entry_hash);
}

TEST(LedgerReliability, ProcessKilledHalfwayThroughItsLineLeavesARepairableLedger) {
  TestProject p;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.append().ok());
  const std::string committed = read_file(p.paths.ledger_path);
  Pipe ready;
  ChildProcess child([&] {
    // What an appender has done when it dies inside its write: holds the lock, half a line out.
    auto lock = fsutil::acquire_lock_file(p.paths.ledger_path);
    if (!lock.ok()) return 1;
    const std::string line = store::read_ledger(p.paths.ledger_path)->entries[0].serialize();
    const int fd = ::open(p.paths.ledger_path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::write(fd, line.data(), line.size() / 2) < 0) return 2;
    ready.send('W');
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
  });
  char c = 0;
  ASSERT_TRUE(ready.receive(c));
  child.kill(SIGKILL);
  EXPECT_EQ(child.wait(), 128 + SIGKILL);

  auto opened = store::open_project(p.folder);
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  ASSERT_TRUE(opened->torn_tail);
  EXPECT_EQ(opened->torn_tail->line_number, 4u);
  EXPECT_EQ(opened->entries.size(), 3u);
  // The appender's lock died with it: the repair gets it and cuts the half line.
  auto cut = store::repair_ledger_tail(*opened);
  ASSERT_TRUE(cut.ok()) << cut.error().chain();
  ASSERT_TRUE(*cut);
  EXPECT_EQ((*cut)->line_number, 4u);
  EXPECT_NE(store::repair_warning(**cut).find("line 4 is incomplete"), std::string::npos);
  EXPECT_EQ(read_file(p.paths.ledger_path), committed);
  expect_sound_history(p);
  auto next = p.append();
  ASSERT_TRUE(next.ok()) << next.error().chain();
  EXPECT_EQ(next->causal_position, 3u);
}

TEST(LedgerReliability, AppendersKilledAtRandomMomentsNeverBreakTheHistory) {
  TestProject p;
  std::mt19937 rng(20260217);
  std::uniform_int_distribution<int> delay_ms(2, 60);
  for (int round = 0; round < 12; ++round) {
    ChildProcess child([&] {
      // Large lines keep the kernel busy inside the write, where a kill can cut the line short.
      const std::string big(256 * 1024, 'n');
      for (;;) {
        if (!p.append(big).ok()) return 1;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    child.kill(SIGKILL);
    ASSERT_EQ(child.wait(), 128 + SIGKILL) << "round " << round;
    expect_sound_history(p);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(p.append("after the storm").ok());
  expect_sound_history(p);
}

TEST(LedgerReliability, EverySingleByteChangeOfACommittedLedgerIsReported) {
  TestProject p;
  EntryDraft with_daw;
  with_daw.event_type = EventType::SessionSave;
  with_daw.daw_context = DawContext{"Reaper", "linux"};
  with_daw.content_refs.push_back(ContentReference{"r1", ContentType::DawSession, std::string(64, 'a'),
                                                   std::nullopt, 1234,
                                                   ContentStorage{"local_only", "song.rpp", false}});
  ASSERT_TRUE(
      entry_builder::append_entry(p.known, p.paths, p.manifest, p.contributor_id, *p.key, std::move(with_daw))
          .ok());
  ASSERT_TRUE(p.append("second take").ok());
  ASSERT_TRUE(p.append().ok());
  const std::string committed = read_file(p.paths.ledger_path);
  const auto original = store::read_ledger_text(committed, p.paths.ledger_path).value().entries;
  ASSERT_FALSE(verify::verify_chain(p.manifest.contributors, original).issue);

  int same_history = 0;
  int checked = 0;
  for (std::size_t pos = 0; pos < committed.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(committed[pos]);
    for (unsigned char replacement :
         {static_cast<unsigned char>(byte ^ 0x01), static_cast<unsigned char>(byte ^ 0x20),
          static_cast<unsigned char>(byte ^ 0x80), static_cast<unsigned char>(' '),
          static_cast<unsigned char>('0')}) {
      if (replacement == byte) continue;
      std::string damaged = committed;
      damaged[pos] = static_cast<char>(replacement);
      ++checked;
      auto read = store::read_ledger_text(damaged, p.paths.ledger_path);
      if (!read.ok() || read->torn_tail) continue;  // reported by reading
      if (verify::verify_chain(p.manifest.contributors, read->entries).issue)
        continue;  // reported by verifying
      // Not reported: then it must be the very same history (a renamed member that was null anyway,
      // say), never a different one passed off as good.
      ASSERT_EQ(read->entries, original) << "byte " << pos << " changed from " << int(byte) << " to "
                                         << int(replacement) << " gave a different history that verifies";
      ++same_history;
    }
  }
  EXPECT_GT(checked, 5000);
  RecordProperty("unchanged_histories", same_history);
}

TEST(LedgerReliability, EveryCutOrChangeOfTheLastTwoLinesIsSealedOverOnlyWhenNothingWasLost) {
  TestProject p;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.append("take " + std::to_string(i)).ok());
  const std::string committed = read_file(p.paths.ledger_path);
  const std::string manifest = read_file(p.paths.manifest_path);
  const auto original = store::read_ledger_text(committed, p.paths.ledger_path).value().entries;
  const std::size_t second = committed.find('\n') + 1;
  const std::size_t third = committed.find('\n', second) + 1;

  // Every way of cutting the last two lines short, of changing one of their bytes, and of moving
  // them as whole lines.
  std::vector<std::string> damaged;
  for (std::size_t len = second; len < committed.size(); ++len) damaged.push_back(committed.substr(0, len));
  for (std::size_t pos = second; pos < committed.size(); ++pos) {
    for (const char replacement : {static_cast<char>(committed[pos] ^ 0x01), '0', '\n'}) {
      if (replacement == committed[pos]) continue;
      std::string text = committed;
      text[pos] = replacement;
      damaged.push_back(std::move(text));
    }
  }
  const std::string l1 = committed.substr(0, second), l2 = committed.substr(second, third - second),
                    l3 = committed.substr(third);
  for (const std::string& text : {l1 + l3, l1 + l3 + l2, l1 + l2 + l3 + l3, l1 + l2 + l2})
    damaged.push_back(text);

  int appended = 0;
  int refused = 0;
  for (const std::string& text : damaged) {
    write_file(p.paths.ledger_path, text);
    write_file(p.paths.manifest_path, manifest);
    Result<LedgerEntry> next = Error("the project did not open");
    if (auto opened = store::open_project(p.folder); opened.ok()) {
      if (auto repaired = store::repair_ledger_tail(*opened); repaired.ok()) {
        next = p.append("the next take");
      } else {
        next = std::move(repaired).error();
      }
    }
    const std::string after = read_file(p.paths.ledger_path);
    auto read = store::read_ledger_text(after, p.paths.ledger_path);
    const bool kept =
        read.ok() && read->entries.size() >= 3 &&
        std::equal(original.begin(), original.end(), read->entries.begin(),
                   [](const LedgerEntry& a, const LedgerEntry& b) { return a.entry_hash == b.entry_hash; });
    const auto at = text.size() == committed.size()
                        ? std::mismatch(text.begin(), text.end(), committed.begin()).first - text.begin()
                        : static_cast<std::ptrdiff_t>(text.size());
    SCOPED_TRACE(::testing::Message() << "damage at byte " << at << " of " << committed.size());
    if (next.ok()) {
      ++appended;
      // Sealed over only a history that holds every committed entry and passes the chain check.
      ASSERT_TRUE(kept) << after;
      ASSERT_EQ(read->entries.size(), 4u);
      const auto report = verify::verify_chain(p.manifest.contributors, read->entries);
      ASSERT_FALSE(report.issue) << report.issue->fmt();
      EXPECT_EQ(store::load_manifest(p.paths.manifest_path).value().current_head_hash, next->entry_hash);
    } else {
      ++refused;
      // Nothing sealed over it, and the manifest still shows what the ledger should hold.
      ASSERT_EQ(read_file(p.paths.manifest_path), manifest) << next.error().chain();
      if (!kept) {
        ASSERT_EQ(after, text) << next.error().chain();
      }
    }
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(refused, 1000);
  RecordProperty("appended", appended);
  RecordProperty("refused", refused);
}

}  // namespace
}  // namespace tamsel::core

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tamsel/core/ledger_reader.hpp"

namespace tamsel::core {
namespace {

using tamsel::testing::read_file;
using tamsel::testing::write_file;
using testing::TestProject;

std::string warning_for(std::uint64_t line, const std::string& error, const std::string& shown) {
  return "WARNING: ledger.jsonl line " + std::to_string(line) + " is incomplete (" + error +
         ") \xE2\x80\x94 this is the signature of a process killed mid-write. Discarding the partial line "
         "and "
         "continuing; all prior entries are intact.\n  raw: " +
         shown + "\n";
}

struct Repaired {
  Status status;
  std::optional<TornTail> cut;
  std::string warning;  // the lines a caller prints for what was cut, each ending in a line feed
};

// The repair itself prints nothing; what it cut is turned into the warning a caller prints.
Repaired repair(const OpenedProject& opened) {
  ::testing::internal::CaptureStderr();
  auto cut = store::repair_ledger_tail(opened);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  if (!cut.ok()) return {std::move(cut).error(), std::nullopt, ""};
  Repaired out{{}, *cut, ""};
  if (out.cut) out.warning = store::repair_warning(*out.cut) + "\n";
  return out;
}

TEST(RepairLedgerTail, NothingToDoWithoutATornTail) {
  TestProject p;
  ASSERT_TRUE(p.append().ok());
  const std::string before = read_file(p.paths.ledger_path);
  auto opened = store::open_project(p.folder).value();
  auto r = repair(opened);
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.warning, "");
  EXPECT_EQ(read_file(p.paths.ledger_path), before);
}

TEST(RepairLedgerTail, CutsThePartialLastLineOnly) {
  TestProject p;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.append().ok());
  const std::string good = read_file(p.paths.ledger_path);
  const std::string partial = R"({"entry_id":"abc","contributor_id":"d)";
  write_file(p.paths.ledger_path, good + partial);
  auto opened = store::open_project(p.folder).value();
  ASSERT_TRUE(opened.torn_tail);
  auto r = repair(opened);
  ASSERT_TRUE(r.status.ok()) << r.status.error().chain();
  EXPECT_EQ(r.warning, warning_for(4, opened.torn_tail->error, partial));
  ASSERT_TRUE(r.cut);
  EXPECT_EQ(r.cut->raw, partial);  // exactly the bytes removed
  EXPECT_EQ(read_file(p.paths.ledger_path), good);
  // The snapshot is not brought up to date; the next append follows the last complete entry.
  EXPECT_TRUE(opened.torn_tail);
  auto next = p.append();
  ASSERT_TRUE(next.ok()) << next.error().chain();
  EXPECT_EQ(next->causal_position, 3u);
}

TEST(RepairLedgerTail, OnePartialLineEmptiesTheLedger) {
  TestProject p;
  write_file(p.paths.ledger_path, "{\"entry_id\":");
  auto opened = store::open_project(p.folder).value();
  auto r = repair(opened);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.warning.rfind("WARNING: ledger.jsonl line 1 is incomplete (", 0), 0u);
  EXPECT_EQ(read_file(p.paths.ledger_path), "");
}

TEST(RepairLedgerTail, ShowsAtMost120CharactersOfTheDiscardedLine) {
  const std::string head = "{\"entry_id\":\"";  // 13 characters
  const std::string e_acute = "\xC3\xA9";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string raw;
    std::string shown;
  } cases[] = {
      {head + std::string(107, 'x'), head + std::string(107, 'x')},
      {head + std::string(108, 'x'), head + std::string(107, 'x') + "..."},
      {head + repeat(e_acute, 108), head + repeat(e_acute, 107) + "..."},
  };
  for (const auto& c : cases) {
    TestProject p;
    write_file(p.paths.ledger_path, c.raw);
    auto opened = store::open_project(p.folder).value();
    auto r = repair(opened);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(r.warning, warning_for(1, opened.torn_tail->error, c.shown));
  }
}

TEST(RepairLedgerTail, NeverCutsWhatAnotherProcessCompletedOrAppended) {
  TestProject p;
  ASSERT_TRUE(p.append().ok());
  const std::string good = read_file(p.paths.ledger_path);
  write_file(p.paths.ledger_path, good + "{\"entry_id\":\"half");
  auto stale = store::open_project(p.folder).value();
  ASSERT_TRUE(stale.torn_tail);
  // Another process repairs and appends before this one gets the lock.
  auto other = store::open_project(p.folder).value();
  ASSERT_TRUE(repair(other).status.ok());
  auto appended = p.append();
  ASSERT_TRUE(appended.ok());
  const std::string after = read_file(p.paths.ledger_path);
  auto r = repair(stale);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.warning, "");
  EXPECT_EQ(read_file(p.paths.ledger_path), after);
  EXPECT_EQ(store::read_ledger(p.paths.ledger_path)->entries.size(), 2u);
}

TEST(RepairLedgerTail, LineBeingAppendedWhenOpenedIsKept) {
  TestProject p;
  ASSERT_TRUE(p.append().ok());
  const std::string whole = read_file(p.paths.ledger_path);
  // Opening caught the line half written; by the time of the repair its writer has finished it.
  write_file(p.paths.ledger_path, whole.substr(0, whole.size() / 2));
  auto opened = store::open_project(p.folder).value();
  ASSERT_TRUE(opened.torn_tail);
  write_file(p.paths.ledger_path, whole);
  auto r = repair(opened);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.warning, "");
  EXPECT_FALSE(r.cut);
  EXPECT_EQ(read_file(p.paths.ledger_path), whole);
}

TEST(RepairLedgerTail, LedgerDeletedSinceOpening) {
  TestProject p;
  write_file(p.paths.ledger_path, "{");
  auto opened = store::open_project(p.folder).value();
  std::filesystem::remove(p.paths.ledger_path);
  auto r = repair(opened);
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().chain(),
            "failed to repair truncated ledger tail: I/O error at " + p.paths.ledger_path.string() +
                ": No such file or directory (os error 2): No such file or directory (os "
                "error 2)");
}

TEST(RepairLedgerTail, NeverCutsALineTheManifestCounts) {
  TestProject p;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.append().ok());
  const std::string good = read_file(p.paths.ledger_path);
  const std::string head = p.manifest.current_head_hash.value();
  // The last committed entry damaged and left without its line feed: it reads as a torn tail, but
  // the manifest counts it, so it was committed and is no interrupted write.
  const std::string damaged = good.substr(0, good.size() - 20);
  write_file(p.paths.ledger_path, damaged);
  auto opened = store::open_project(p.folder).value();
  ASSERT_TRUE(opened.torn_tail);
  auto r = repair(opened);
  ASSERT_FALSE(r.status.ok());
  EXPECT_TRUE(store::is_damaged_history(r.status.error()));
  // Recognised by its code, under the repair's context; the same words made elsewhere are not it.
  EXPECT_FALSE(store::is_damaged_history(Error(r.status.error().message, r.status.error().causes)));
  EXPECT_EQ(
      r.status.error().chain(),
      "failed to repair truncated ledger tail: the signed history in " + p.paths.ledger_path.string() +
          " is damaged; nothing is signed on top of it: entry #2 is missing: manifest.json counts 3 entries "
          "(head " +
          head + "), but ledger.jsonl holds 2 complete ones, and its last line (line 3) does not read: " +
          opened.torn_tail->error);
  EXPECT_EQ(r.warning, "");
  EXPECT_EQ(read_file(p.paths.ledger_path), damaged);

  // The manifest one behind (a crash after the ledger's flush): the same line is an interrupted
  // write of an entry the manifest never counted, and is cut.
  WorkManifest behind = store::load_manifest(p.paths.manifest_path).value();
  behind.current_sequence = 2;
  behind.current_head_hash = store::read_ledger_text(good, p.paths.ledger_path)->entries[1].entry_hash;
  ASSERT_TRUE(store::write_manifest(p.paths.manifest_path, behind).ok());
  auto cut = repair(opened);
  ASSERT_TRUE(cut.status.ok()) << cut.status.error().chain();
  ASSERT_TRUE(cut.cut);
  EXPECT_EQ(cut.cut->line_number, 3u);
  EXPECT_EQ(store::read_ledger(p.paths.ledger_path)->entries.size(), 2u);
}

}  // namespace
}  // namespace tamsel::core

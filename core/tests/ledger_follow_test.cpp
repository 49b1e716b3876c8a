#include "tamsel/core/ledger_follow.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::core::store {
namespace {

// One ledger line as the file format has it, all fourteen members.
std::string line_for(std::uint64_t position) {
  return fmt::format(
      R"({{"entry_id":"e{0}","contributor_id":"c","causal_position":{0},"parent_entry_hashes":[],)"
      R"("timestamp_local":"t","timestamp_trusted":null,"event_type":"session_save","daw_context":null,)"
      R"("content_refs":[],"notes":null,"entry_hash":"h{0}","signature":"s","key_rotation":null,)"
      R"("identity_recovery":null}})",
      position);
}

struct Followed {
  CoreResult<LedgerFollow> result;
  std::vector<LedgerEntry> entries;
};

Followed follow(const std::filesystem::path& path, LedgerPlace from = {}) {
  std::vector<LedgerEntry> entries;
  auto result = follow_ledger(path, from, [&](LedgerEntry&& e, LedgerPlace at) {
    // Each entry's place is where its line starts: following from there reads it first.
    if (at != from) {
      std::optional<LedgerEntry> again;
      (void)follow_ledger(path, at, [&](LedgerEntry&& f, LedgerPlace) {
        if (!again) again = std::move(f);
      });
      EXPECT_EQ(again, e);
    }
    entries.push_back(std::move(e));
  });
  return {std::move(result), std::move(entries)};
}

// Read from the start, a ledger is read exactly as the whole-file reader reads it: the same entries,
// the same torn tail, the same refusal.
TEST(LedgerFollow, ReadsWhatTheWholeFileReaderReads) {
  testing::TempDir dir;
  const auto path = dir / "ledger.jsonl";
  const std::string a = line_for(0);
  const std::string b = line_for(1);
  const std::string texts[] = {
      "",
      "\n\n \t\n",
      a + "\n" + b + "\n",
      a + "\r\n\r\n\xC2\xA0\n" + b + "\r\n",
      a + "\n" + b,                              // an unterminated last line that reads
      a + "\n" + b.substr(0, 40),                // a torn tail
      a + "\n{\"not\": an entry}\n" + b + "\n",  // a broken line in the middle
      a + "\n" + b.substr(0, 40) + "\n",         // a terminated line that does not read
      a + "\n\xFF\n",                            // not UTF-8
      std::string(3 << 20, ' ') + "\n" + a + "\n" + std::string(1 << 21, '\n') + b,  // lines across reads
  };
  for (const auto& text : texts) {
    testing::write_file(path, text);
    const auto whole = read_ledger(path);
    const auto followed = follow(path);
    ASSERT_EQ(followed.result.ok(), whole.ok()) << text.substr(0, 60);
    if (!whole.ok()) {
      EXPECT_EQ(followed.result.error().fmt(), whole.error().fmt());
      continue;
    }
    EXPECT_EQ(followed.entries, whole->entries) << text.substr(0, 60);
    EXPECT_EQ(followed.result->torn_tail, whole->torn_tail) << text.substr(0, 60);
    // A read goes on after the last line read whole: the torn tail is left where it is.
    const std::uint64_t torn = whole->torn_tail ? whole->torn_tail->raw.size() : 0;
    EXPECT_EQ(followed.result->end.offset, text.size() - torn) << text.substr(0, 60);
  }
  const auto missing = follow(dir / "none.jsonl");
  ASSERT_TRUE(missing.result.ok());
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ(missing.result->end, LedgerPlace{});
}

// Following a ledger that grows reads only what was appended, with line numbers that go on.
TEST(LedgerFollow, GoesOnWhereTheLastReadEnded) {
  testing::TempDir dir;
  const auto path = dir / "ledger.jsonl";
  testing::write_file(path, line_for(0) + "\n\n" + line_for(1) + "\n" + line_for(2).substr(0, 30));
  const auto first = follow(path);
  ASSERT_TRUE(first.result.ok());
  ASSERT_EQ(first.entries.size(), 2u);
  ASSERT_TRUE(first.result->torn_tail.has_value());
  EXPECT_EQ(first.result->torn_tail->line_number, 4u);
  EXPECT_EQ(first.result->end.line, 4u);

  // The torn tail is cut and two entries and a broken line are appended.
  const std::string kept = line_for(0) + "\n\n" + line_for(1) + "\n";
  testing::write_file(path, kept + line_for(2) + "\n" + line_for(3) + "\nbroken\n");
  const auto second = follow(path, first.result->end);
  ASSERT_FALSE(second.result.ok());
  EXPECT_EQ(second.result.error().fmt(), read_ledger(path).error().fmt());  // line 6, as counted whole
  ASSERT_EQ(second.entries.size(), 2u);
  EXPECT_EQ(second.entries[0].causal_position, 2u);

  testing::write_file(path, kept + line_for(2) + "\n" + line_for(3) + "\n");
  const auto third = follow(path, first.result->end);
  ASSERT_TRUE(third.result.ok());
  ASSERT_EQ(third.entries.size(), 2u);
  EXPECT_EQ(third.entries[1].causal_position, 3u);
  EXPECT_EQ(third.result->end, (LedgerPlace{std::filesystem::file_size(path), 6}));
  const auto nothing_new = follow(path, third.result->end);
  ASSERT_TRUE(nothing_new.result.ok());
  EXPECT_TRUE(nothing_new.entries.empty());
  EXPECT_EQ(nothing_new.result->end, third.result->end);
}

}  // namespace
}  // namespace tamsel::core::store

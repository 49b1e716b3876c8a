#include "tamsel/core/ledger_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::core {
namespace {

std::string line_for(std::uint64_t position) {
  const LedgerEntry e{.entry_id = fmt::format("e{}", position),
                      .contributor_id = "c",
                      .causal_position = position,
                      .timestamp_local = "t",
                      .entry_hash = "h",
                      .signature = "s"};
  return e.serialize();
}

class LedgerReader : public ::testing::Test {
 protected:
  CoreResult<LedgerRead> read(const std::string& content) {
    testing::write_file(path_, content);
    return store::read_ledger(path_);
  }
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "ledger.jsonl";
};

TEST_F(LedgerReader, MissingEmptyAndBlankFilesHaveNoEntries) {
  auto missing = store::read_ledger(dir_ / "nothing.jsonl");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->entries.empty());
  EXPECT_FALSE(missing->torn_tail.has_value());
  for (const std::string content : {"", "\n\n\n", " \t\n\r\n\xC2\xA0\xE3\x80\x80\n", "\n  "}) {
    auto r = read(content);
    ASSERT_TRUE(r.ok()) << r.error().fmt();
    EXPECT_TRUE(r->entries.empty());
    EXPECT_FALSE(r->torn_tail.has_value());
  }
}

TEST_F(LedgerReader, ReadsEntriesWithEitherLineEndAndBlankLines) {
  auto lf = read(line_for(0) + "\n" + line_for(1) + "\n");
  ASSERT_TRUE(lf.ok());
  ASSERT_EQ(lf->entries.size(), 2u);
  EXPECT_EQ(lf->entries[1].causal_position, 1u);
  auto crlf = read(line_for(0) + "\r\n\r\n\xC2\xA0\n" + line_for(1) + "\r\n");
  ASSERT_TRUE(crlf.ok()) << crlf.error().fmt();
  ASSERT_EQ(crlf->entries.size(), 2u);
  EXPECT_EQ(crlf->entries, lf->entries);
  auto unterminated = read(line_for(0) + "\n" + line_for(1));
  ASSERT_TRUE(unterminated.ok());
  EXPECT_EQ(unterminated->entries.size(), 2u);
  EXPECT_FALSE(unterminated->torn_tail.has_value());
}

TEST_F(LedgerReader, UnterminatedBadLastLineIsATornTail) {
  const std::string good = line_for(0);
  const std::string cut = line_for(1).substr(0, 30);  // ends inside a string
  auto r = read(good + "\n\n" + cut);
  ASSERT_TRUE(r.ok()) << r.error().fmt();
  ASSERT_EQ(r->entries.size(), 1u);
  ASSERT_TRUE(r->torn_tail.has_value());
  EXPECT_EQ(r->torn_tail->line_number, 3u);
  EXPECT_EQ(r->torn_tail->error, fmt::format("EOF while parsing a string at line 1 column {}", cut.size()));
  EXPECT_EQ(r->torn_tail->raw, cut);

  auto cr_kept = read(good + "\n" + cut + "\r");
  ASSERT_TRUE(cr_kept.ok());
  EXPECT_EQ(cr_kept->torn_tail->raw, cut + "\r");

  auto bom = read("\xEF\xBB\xBF" + good);
  ASSERT_TRUE(bom.ok());
  EXPECT_TRUE(bom->entries.empty());
  EXPECT_EQ(bom->torn_tail->error, "expected value at line 1 column 1");
}

TEST_F(LedgerReader, OtherBadLinesAreMalformed) {
  const std::string good = line_for(0);
  const std::string bad = "{\"entry_id\":";
  struct Case {
    std::string content;
    std::uint64_t line;
    std::string message;
  };
  const Case cases[] = {
      {good + "\n" + bad + "\n", 2, "EOF while parsing a value at line 1 column 12"},
      {good + "\n" + bad + "\r\n", 2, "EOF while parsing a value at line 1 column 12"},
      {good + "\n" + bad + "\n\n  \n", 2, "EOF while parsing a value at line 1 column 12"},
      {bad + "\n" + good + "\n" + good, 1, "EOF while parsing a value at line 1 column 12"},
      {good + "\n\n\n" + "{}" + "\n", 4, "missing field `entry_id` at line 1 column 2"},
      {good + " x\n", 1, fmt::format("trailing characters at line 1 column {}", good.size() + 2)},
      {"\xEF\xBB\xBF" + good + "\n" + good, 1, "expected value at line 1 column 1"},
      {"\xC2\xA0" + good + "\n", 1, "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read(c.content);
    ASSERT_FALSE(r.ok()) << c.content;
    EXPECT_EQ(r.error().kind, CoreErrorKind::MalformedLedgerLine);
    EXPECT_EQ(r.error().line, c.line) << c.content;
    EXPECT_EQ(r.error().message, c.message) << c.content;
  }
  auto r = read(good + "\n" + bad + "\n");
  EXPECT_EQ(r.error().fmt(), "failed to parse JSON at " + path_.string() +
                                 " line 2: EOF while parsing a value at line 1 column 12");
}

TEST_F(LedgerReader, UnreadableFilesAreIoErrors) {
  auto r = read(line_for(0) + "\n\xFF\xFE\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().fmt(), "I/O error at " + path_.string() + ": stream did not contain valid UTF-8");
  std::filesystem::create_directory(dir_ / "folder.jsonl");
  auto d = store::read_ledger(dir_ / "folder.jsonl");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind, CoreErrorKind::Io);
  EXPECT_EQ(d.error().source.text(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tamsel::core

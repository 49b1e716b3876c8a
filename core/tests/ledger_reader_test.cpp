/*
 * Checks how a ledger file is split into entries, a torn tail or an error, through three readers:
 * read_ledger for the whole file, scan_ledger for chunks handed to a callback, and read_ledger_end
 * for the last lines alone. The first tests fix what read_ledger returns; the later ones take its
 * answer as the reference and demand the same from the other two. The rule running through them is
 * that a bad last line without a line feed is a torn tail and leaves the read successful, while a
 * bad line that is terminated fails it.
 */
#include "tamsel/core/ledger_reader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::core {
namespace {

// Built with serialize, so the lines are in the format the product writes. The position appears in
// both entry_id and causal_position, which lets a test tell entries apart and check their order.
std::string line_for(std::uint64_t position) {
  const LedgerEntry e{.entry_id = fmt::format("e{}", position),
                      .contributor_id = "c",
                      .causal_position = position,
                      .timestamp_local = "t",
                      .entry_hash = "h",
                      .signature = "s"};
  return e.serialize();
}

// Inside tamsel::core the name testing finds tamsel::testing, which supplies TempDir and
// write_file, so the GoogleTest base class needs its leading colons.
class LedgerReader : public ::testing::Test {
 protected:
  // Puts the content in the same file each time, so a test can call it repeatedly and each result
  // depends on the latest content alone.
  CoreResult<LedgerRead> read(const std::string& content) {
    testing::write_file(path_, content);
    return store::read_ledger(path_);
  }
  // Must stay declared before path_, whose initialiser uses it; members are initialised in
  // declaration order.
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "ledger.jsonl";
};

TEST_F(LedgerReader, MissingEmptyAndBlankFilesHaveNoEntries) {
  auto missing = store::read_ledger(dir_ / "nothing.jsonl");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->entries.empty());
  EXPECT_FALSE(missing->torn_tail.has_value());
  // Blank is meant in the Unicode sense: U+00A0 and U+3000 count as well as spaces, tabs and
  // carriage returns. Blanks left after the last line feed are not a torn tail either.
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
  // A missing final line feed does not by itself make a torn tail; a last line that reads is an
  // entry like the others.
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

  // Without a line feed after it the carriage return is not part of a line end, so it stays in
  // raw, which holds the tail's exact bytes.
  auto cr_kept = read(good + "\n" + cut + "\r");
  ASSERT_TRUE(cr_kept.ok());
  EXPECT_EQ(cr_kept->torn_tail->raw, cut + "\r");

  // The mark makes the sole line unreadable, and as that line is also unterminated, the file
  // counts as a torn tail with no entries rather than as an error.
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
  // The bad bytes stand on a terminated line of their own, yet they give an I/O error for the
  // file, with no line number, rather than a malformed line.
  auto r = read(line_for(0) + "\n\xFF\xFE\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().fmt(), "I/O error at " + path_.string() + ": stream did not contain valid UTF-8");
  std::filesystem::create_directory(dir_ / "folder.jsonl");
  auto d = store::read_ledger(dir_ / "folder.jsonl");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind, CoreErrorKind::Io);
  EXPECT_EQ(d.error().source.text(), "Is a directory (os error 21)");
}

TEST_F(LedgerReader, ManyLinesReadOnEveryCoreGiveTheFirstFaultInFileOrder) {
  std::vector<std::string> lines;
  // Indexes 3, 10, 17 and so on up to 9,999 become blank lines, 1,429 in all, which leaves 8,571
  // entries. The last line is one of the blanks, and the torn tail check below relies on that.
  for (std::uint64_t i = 0; i < 10'000; ++i) lines.push_back(i % 7 == 3 ? " " : line_for(i));
  auto text_of = [&](const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
  };
  auto all = read(text_of(lines));
  ASSERT_TRUE(all.ok()) << all.error().fmt();
  ASSERT_EQ(all->entries.size(), 10'000u - 1'429u);
  // Strictly rising positions show that the entries come back in file order, with none repeated.
  for (std::size_t i = 1; i < all->entries.size(); ++i) {
    ASSERT_LT(all->entries[i - 1].causal_position, all->entries[i].causal_position);
  }

  struct Case {
    std::vector<std::size_t> bad;  // lines (0-based) made unreadable
    std::uint64_t reported;        // the 1-based line reported
  };
  // Where two lines are bad, the later one is listed first, so the reported line must come from
  // file order. Indexes 5,001 and 5,000 are neighbours, and the answer 5,001 is index 5,000
  // counted from 1.
  for (const Case& c :
       {Case{{7'777}, 7'778}, Case{{9'000, 2}, 3}, Case{{5'001, 5'000}, 5'001}, Case{{9'999}, 10'000}}) {
    auto damaged = lines;
    for (auto b : c.bad) damaged[b] = "{\"entry_id\":";
    auto r = read(text_of(damaged));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().line, c.reported);
  }
  // Unterminated at the end, the same bad line is a torn tail after all the others.
  auto damaged = lines;
  damaged.back() = "{\"entry_id\":";
  std::string text = text_of(damaged);
  // Drops the final line feed, which alone turns the bad last line from an error into a torn tail.
  text.pop_back();
  auto torn = read(text);
  ASSERT_TRUE(torn.ok()) << torn.error().fmt();
  EXPECT_EQ(torn->entries.size(), all->entries.size());  // the last line was a blank one
  ASSERT_TRUE(torn->torn_tail);
  EXPECT_EQ(torn->torn_tail->line_number, 10'000u);
}

// The letter n needs no escaping, so the note adds exactly note_size bytes to the line and the
// caller controls its length.
std::string line_with_note(std::uint64_t position, std::size_t note_size) {
  LedgerEntry e{.entry_id = fmt::format("e{}", position),
                .contributor_id = "c",
                .causal_position = position,
                .timestamp_local = "t",
                .entry_hash = "h",
                .signature = "s"};
  e.notes = std::string(note_size, 'n');
  return e.serialize();
}

// Reading in chunks and reading only the end see what reading the whole file sees.
TEST_F(LedgerReader, ChunksAndTheEndAgreeWithTheWholeFile) {
  const std::string a = line_for(0), b = line_for(1), c = line_for(2);
  const std::string cut = b.substr(0, 30);
  // Lines of a few MiB: chunks of the file end inside them, and one is longer than a chunk.
  const std::string big1 = line_with_note(0, 5 << 20), big2 = line_with_note(1, 5 << 20),
                    huge = line_with_note(2, 9 << 20);
  const std::string cases[] = {
      "",
      "\n \n",
      a,
      a + "\n",
      a + "\n" + b + "\n" + c + "\n",
      a + "\r\n\r\n" + b + "\r\n",
      a + "\n" + b + "\n\n \xC2\xA0\n",
      a + "\n" + b + "\n  ",
      a + "\n\n" + cut,
      a + "\n" + cut + "\r",
      cut,
      a + "\n" + cut + "\n",
      a + "\n" + cut + "\n\n",
      cut + "\n" + a + "\n",
      a + " x\n" + b + "\n",
      "\xEF\xBB\xBF" + a,
      a + "\n\xFF\n" + b + "\n",
      a + "\n" + b + "\n\xFF",
      big1 + "\n" + big2 + "\n" + huge + "\n" + a,
      big1 + "\n" + huge + "\n" + big2.substr(0, 3 << 20),
      big1 + "\n" + big2.substr(0, 4 << 20) + "\n" + a + "\n",
      // A line that does not read in the first chunk, then text that is not UTF-8 or a torn tail in
      // a later one: the file read whole says the former only when the rest of it reads.
      a + " x\n" + big1 + "\n\xFF\n",
      a + " x\n" + big1 + "\n" + cut,
  };
  for (const std::string& text : cases) {
    // Names the failing case by its text when short; the multi-megabyte ones are shown by size to
    // keep the output readable.
    SCOPED_TRACE(text.size() < 400 ? text : fmt::format("{} bytes", text.size()));
    testing::write_file(path_, text);
    auto whole = store::read_ledger(path_);

    // The scan and the later read_ledger_end share this descriptor, so the second must give the
    // right answer whatever file offset the first leaves behind.
    const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    std::vector<LedgerEntry> chunks;
    int handed_over = 0;
    auto scan = store::scan_ledger(fd.get(), path_, [&](std::vector<LedgerEntry>& chunk) {
      ++handed_over;
      for (auto& e : chunk) chunks.push_back(std::move(e));
    });
    ASSERT_EQ(scan.ok(), whole.ok());
    // Opened by its path, as the whole reader opens it.
    std::uint64_t by_path = 0;
    auto scan_by_path =
        store::scan_ledger(path_, [&](std::vector<LedgerEntry>& chunk) { by_path += chunk.size(); });
    ASSERT_EQ(scan_by_path.ok(), whole.ok());
    if (!whole.ok()) {
      EXPECT_EQ(scan_by_path.error().fmt(), whole.error().fmt());
    } else {
      EXPECT_EQ(by_path, whole->entries.size());
    }
    auto end = store::read_ledger_end(fd.get(), path_);
    if (!whole.ok()) {
      // The end reader may succeed where the whole read fails, for instance when the first line is
      // broken and the last is sound. It is therefore held to less: if it finds no last entry in a
      // malformed ledger it must report an unreadable line, and any message it reports must match
      // the whole reader's.
      EXPECT_EQ(scan.error().fmt(), whole.error().fmt());
      // Only the end's own lines are looked at there.
      if (whole.error().kind == CoreErrorKind::MalformedLedgerLine && end.ok() && !end->last) {
        EXPECT_TRUE(end->unreadable) << whole.error().fmt();
      }
      if (end.ok() && end->unreadable) {
        EXPECT_EQ(*end->unreadable, whole.error().message);
      }
      continue;
    }
    EXPECT_EQ(chunks, whole->entries);
    EXPECT_EQ(scan->torn_tail, whole->torn_tail);
    EXPECT_EQ(scan->entries, whole->entries.size());
    EXPECT_EQ(scan->size, text.size());
    EXPECT_EQ(scan->ends_with_line_feed, !text.empty() && text.back() == '\n');
    // Above 8 MiB the callback must run more than once, which proves that the entries were not
    // collected and handed over in one piece.
    if (text.size() > (8u << 20)) {
      EXPECT_GT(handed_over, 1);
    }

    ASSERT_TRUE(end.ok()) << end.error().fmt();
    EXPECT_FALSE(end->unreadable);
    EXPECT_EQ(end->size, text.size());
    EXPECT_EQ(end->torn_raw,
              whole->torn_tail ? std::optional<std::string>(whole->torn_tail->raw) : std::nullopt);
    if (whole->torn_tail) {
      EXPECT_EQ(end->torn_error, whole->torn_tail->error);
    }
    // A file that is empty, blank or just a torn tail has no last entry, so there is no offset or
    // line to check.
    if (whole->entries.empty()) {
      EXPECT_FALSE(end->last);
      continue;
    }
    ASSERT_TRUE(end->last);
    EXPECT_EQ(*end->last, whole->entries.back());
    EXPECT_EQ(end->last_offset, scan->last_entry_offset);
    // Cuts the last entry's line out of the text by the reported offset, up to the line feed or
    // the end of the file, and drops a carriage return. Reading that piece must give the last
    // entry, which proves the offset marks the line's first byte.
    const std::size_t line_end = text.find('\n', end->last_offset);
    auto line = std::string_view(text).substr(
        end->last_offset, line_end == std::string::npos ? std::string::npos : line_end - end->last_offset);
    if (line.ends_with('\r')) line.remove_suffix(1);
    EXPECT_EQ(LedgerEntry::deserialize(line).value(), whole->entries.back());
    EXPECT_EQ(scan->last_entry_line,
              1 + static_cast<std::uint64_t>(std::count(
                      text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end->last_offset), '\n')));
  }
}

// By its path, the ledger is opened as the whole reader opens it: none is an empty ledger, and one
// that is not a file is refused in the same words.
TEST_F(LedgerReader, ChunksByPathOpenTheFileAsTheWholeReaderDoes) {
  // The test has written nothing to path_ yet, so the file does not exist. The callback fails the
  // test if it runs at all, so an empty ledger must not be announced with an empty chunk.
  auto none =
      store::scan_ledger(path_, [](std::vector<LedgerEntry>&) { ADD_FAILURE() << "nothing to hand"; });
  ASSERT_TRUE(none.ok()) << none.error().fmt();
  EXPECT_EQ(none->entries, 0u);
  EXPECT_EQ(none->size, 0u);
  ASSERT_TRUE(store::read_ledger(path_).ok());

  // Works because neither read above created the file; the same path is now a directory, which
  // both readers must refuse with identical text.
  std::filesystem::create_directory(path_);
  auto folder = store::scan_ledger(path_, [](std::vector<LedgerEntry>&) {});
  auto whole = store::read_ledger(path_);
  ASSERT_FALSE(folder.ok());
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(folder.error().fmt(), whole.error().fmt());
}

}  // namespace
}  // namespace tamsel::core

// The history as the session page describes it: take numbers and row texts for every kind of entry,
// row heights, the files line, the tracked files and their order, and the index that lets a frame
// draw only the rows in view.
#include "tamsel/gui/model/session_history.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/testing/environment.hpp"

namespace tamsel::gui::session_page {
namespace {

using core::EventType;

// The default location counts as a kept copy, so a files line built from it says "Full copy
// saved". Passing "local_only" gives "Fingerprint only" instead.
core::ContentReference ref(std::string path, std::uint64_t size, std::string location = "blob_store") {
  core::ContentReference r;
  r.storage.local_path = std::move(path);
  r.byte_size = size;
  r.storage.location = std::move(location);
  return r;
}

// The defaults fix what the expected texts rely on. The time is one hour before clock_, which
// reads as "1 hour ago", and the hash is a fixed text, not one computed from the entry. Such an
// entry serves to test what is displayed, not to pass a history check.
core::LedgerEntry entry(EventType type, std::string contributor = "c-ana",
                        std::string time = "2026-06-17T15:00:00Z") {
  core::LedgerEntry e;
  e.event_type = type;
  e.contributor_id = std::move(contributor);
  e.timestamp_local = std::move(time);
  e.entry_hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  return e;
}

class History : public ::testing::Test {
 protected:
  // Members are initialized before the constructor body runs, so tz_ is already in place when
  // tzset reads TZ again. With the call in an initializer ahead of tz_, the C library would keep
  // the machine's own zone.
  History() { ::tzset(); }
  ~History() override { ::tzset(); }

  tamsel::testing::ScopedEnv tz_{"TZ", "UTC"};
  core::ManualClock clock_{core::timestamp::Instant{1781712000, 0, 0}};  // 2026-06-17T16:00:00Z
  Palette p_ = theme::resolve_palette(theme::builtin_themes(), "tape-room");
  // Three contributors share the display name "Ana", so a name alone can't tell a rotation's two
  // ends apart; the device label does that. Only c-studio has a label. c-bare tests a listed
  // machine without one, and c-unnamed tests an empty display name.
  ContributorsById people_ = [] {
    core::WorkManifest m;
    core::Contributor ana;
    ana.contributor_id = "c-ana";
    ana.display_name = "Ana";
    core::Contributor studio;
    studio.contributor_id = "c-studio";
    studio.display_name = "Ana";
    studio.device_label = "Studio B";
    core::Contributor bare;
    bare.contributor_id = "c-bare";
    bare.display_name = "Ana";
    core::Contributor unnamed;
    unnamed.contributor_id = "c-unnamed";
    m.contributors = {ana, studio, bare, unnamed};
    return contributors_by_id(m);
  }();
};

TEST_F(History, EveryKindOfEntryHasItsTitleTintAndTakeNumber) {
  // The entry's contributor is the old signer, and the payload names the next one. The subtitle
  // joins the two as "Ana → Studio B", using the device label for the new end.
  core::LedgerEntry rotation = entry(EventType::KeyRotation);
  rotation.key_rotation = core::KeyRotation{"c-studio"};
  // Oldest first, as the ledger holds them.
  const std::vector<core::LedgerEntry> entries{
      entry(EventType::SessionSave),      entry(EventType::ConfigChange),
      entry(EventType::ManualCheckpoint), rotation,
      entry(EventType::BounceExport),     entry(EventType::IdentityRecovery),
  };
  const HistoryIndex index = index_history(entries, 8);
  // Take numbers count only saves, checkpoints and bounces, from the oldest on. The settings
  // change and both key events get 0 and use up no number, so the bounce at position 4 is take 3,
  // not take 5.
  EXPECT_EQ(index.take_number, (std::vector<std::uint32_t>{1, 0, 2, 0, 3, 0}));
  EXPECT_EQ(index.take_count, 3u);

  struct Want {
    std::string title;
    RowIcon icon;
    Color tint;
    Color fill;
    std::string subtitle;
    std::string variant;
  };
  const Color none{0, 0, 0, 0};
  const Color quiet = fade(p_.ink, 0.3);
  const Color key_fill = fade(p_.accent, 0.12);
  // Newest first, as the page shows them.
  const Want want[] = {
      {"Started a new key after a loss", RowIcon::Key, p_.accent, key_fill, "1 hour ago \u00b7 Ana",
       "IdentityRecovery"},
      {"Take 3 signed", RowIcon::Save, quiet, none, "1 hour ago \u00b7 Ana", "BounceExport"},
      {"Moved to a new machine", RowIcon::Key, p_.accent, key_fill, "1 hour ago \u00b7 Ana \u2192 Studio B",
       "KeyRotation"},
      {"Take 2 signed", RowIcon::Save, quiet, none, "1 hour ago \u00b7 Ana", "ManualCheckpoint"},
      {"Settings changed", RowIcon::Save, quiet, none, "1 hour ago \u00b7 Ana", "ConfigChange"},
      {"Take 1 signed", RowIcon::Save, quiet, none, "1 hour ago \u00b7 Ana", "SessionSave"},
  };
  ASSERT_EQ(index.rows(), 6u);
  for (std::size_t row = 0; row < index.rows(); ++row) {
    // Rows run newest first and entries oldest first, so row 0 is entry 5 here. Take numbers are
    // stored by entry, which means they must be looked up with e and not with row.
    const std::size_t e = index.entry_of_row(row);
    const HistoryRow r = history_row(entries[e], index.take_number[e], people_, p_, clock_);
    SCOPED_TRACE(want[row].title);
    // The two overloads must agree: one reads the entry itself, the other only what the index kept
    // of it.
    EXPECT_EQ(history_row(index, e, people_, p_, clock_), r) << "the index keeps what the row shows";
    EXPECT_EQ(r.title, want[row].title);
    EXPECT_EQ(r.icon, want[row].icon);
    EXPECT_EQ(r.tint, want[row].tint);
    EXPECT_EQ(r.fill, want[row].fill);
    EXPECT_EQ(r.subtitle, want[row].subtitle);
    // The detail line keeps the stored timestamp as written, unlike the relative time in the
    // subtitle, and cuts the hash to its first twelve characters.
    EXPECT_EQ(r.detail, want[row].variant + " \u00b7 2026-06-17T15:00:00Z \u00b7 0123456789ab");
    EXPECT_FALSE(r.note.has_value());
    EXPECT_FALSE(r.files.has_value());
  }
}

TEST_F(History, SignersDevicesNotesAndDetailsFallBackToPlainWords) {
  struct Case {
    const char* name;
    core::LedgerEntry e;
    std::string subtitle;
    std::optional<std::string> note;
    std::string detail_hash;
  };
  core::LedgerEntry to_bare = entry(EventType::KeyRotation);
  to_bare.key_rotation = core::KeyRotation{"c-bare"};
  core::LedgerEntry to_stranger = entry(EventType::KeyRotation);
  to_stranger.key_rotation = core::KeyRotation{"c-nobody"};
  // A rotation entry can lack its payload altogether. It still gets a row, with the same "a new
  // machine" wording as an unknown or unlabelled target.
  core::LedgerEntry no_payload = entry(EventType::KeyRotation);
  core::LedgerEntry stranger = entry(EventType::ManualCheckpoint, "c-nobody");
  core::LedgerEntry unnamed = entry(EventType::ManualCheckpoint, "c-unnamed");
  core::LedgerEntry empty_note = entry(EventType::ManualCheckpoint);
  empty_note.notes = "";
  core::LedgerEntry spaced_note = entry(EventType::ManualCheckpoint);
  spaced_note.notes = "  verse idea ";
  core::LedgerEntry short_hash = entry(EventType::ManualCheckpoint);
  short_hash.entry_hash = "abc";
  core::LedgerEntry wide_hash = entry(EventType::ManualCheckpoint);
  // Fourteen two-byte characters in UTF-8, 28 bytes in all. A cut at twelve bytes would keep only
  // six of them, while the expected text keeps twelve whole characters.
  wide_hash.entry_hash =
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
  // A time that can't be parsed is shown as stored, in the place of the relative time.
  core::LedgerEntry odd_time = entry(EventType::ManualCheckpoint, "c-ana", "yesterday-ish");
  const Case cases[] = {
      {"rotation to a machine without a label",
       to_bare,
       "1 hour ago \u00b7 Ana \u2192 a new machine",
       {},
       "0123456789ab"},
      {"rotation to an unlisted contributor",
       to_stranger,
       "1 hour ago \u00b7 Ana \u2192 a new machine",
       {},
       "0123456789ab"},
      {"rotation without its payload",
       no_payload,
       "1 hour ago \u00b7 Ana \u2192 a new machine",
       {},
       "0123456789ab"},
      {"signer not in the manifest", stranger, "1 hour ago \u00b7 someone", {}, "0123456789ab"},
      {"signer without a name", unnamed, "1 hour ago \u00b7 ", {}, "0123456789ab"},
      {"empty note", empty_note, "1 hour ago \u00b7 Ana", {}, "0123456789ab"},
      {"note kept as stored", spaced_note, "1 hour ago \u00b7 Ana", "  verse idea ", "0123456789ab"},
      {"hash shorter than twelve", short_hash, "1 hour ago \u00b7 Ana", {}, "abc"},
      {"twelve characters, not twelve bytes",
       wide_hash,
       "1 hour ago \u00b7 Ana",
       {},
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"time that does not read", odd_time, "yesterday-ish \u00b7 Ana", {}, "0123456789ab"},
  };
  // The page draws its rows from the index it keeps in place of the entries: the same rows, files
  // lines included.
  std::vector<core::LedgerEntry> all;
  // Each case goes in twice: once with files added, one of them without a kept copy, and once with
  // a non-ASCII note and a DAW context. The ten cases make twenty entries, so the index is
  // compared on rows with mixed optional parts.
  for (const auto& c : cases) {
    all.push_back(c.e);
    all.back().content_refs = {ref("Bounces/mix.wav", 2048, "local_only"), ref("song.rpp", 10)};
    all.push_back(c.e);
    all.back().notes = "a note \u00e9 " + std::string(c.name);
    all.back().daw_context = core::DawContext{std::string("Cubase \u2122"), "linux"};
  }
  const HistoryIndex index = index_history(all, 8);
  for (std::size_t e = 0; e < all.size(); ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(history_row(index, e, people_, p_, clock_),
              history_row(all[e], index.take_number[e], people_, p_, clock_));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HistoryRow r = history_row(c.e, 1, people_, p_, clock_);
    EXPECT_EQ(r.subtitle, c.subtitle);
    EXPECT_EQ(r.note, c.note);
    // The hash is the last part of the detail and holds no space, so the text after the last space
    // is exactly the shortened hash.
    EXPECT_EQ(r.detail.substr(r.detail.rfind(' ') + 1), c.detail_hash);
  }
}

TEST_F(History, TheFilesLineNamesEachFileWithItsSizeAndSaysWhetherCopiesWereKept) {
  struct Case {
    std::vector<core::ContentReference> refs;
    std::optional<std::string> line;
  };
  // Units step by 1024: 1023 stays in bytes, 1536 is 1.5 KB and 1073741824 is 1.00 GB. A single
  // "local_only" file turns the whole line into "Fingerprint only". The label is the last path
  // component, ignoring a trailing slash; where there is no usable name, as in "a/.." or "/", the
  // path is shown whole. No files means no line, not an empty one.
  const Case cases[] = {
      {{}, std::nullopt},
      {{ref("song.rpp", 1023), ref("Bounces/mix.wav", 1536), ref("stems/all.wav", 1073741824)},
       "Full copy saved \u00b7 song.rpp (1023 bytes) \u00b7 mix.wav (1.5 KB) \u00b7 all.wav (1.00 GB)"},
      {{ref("song.rpp", 10), ref("mix.wav", 20, "local_only")},
       "Fingerprint only \u00b7 song.rpp (10 bytes) \u00b7 mix.wav (20 bytes)"},
      {{ref("a/b/", 1)}, "Full copy saved \u00b7 b (1 bytes)"},
      {{ref("a/..", 1)}, "Full copy saved \u00b7 a/.. (1 bytes)"},
      {{ref("/", 1)}, "Full copy saved \u00b7 / (1 bytes)"},
      {{ref("", 1)}, "Full copy saved \u00b7  (1 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files_line(c.refs), c.line);
  }
}

TEST(RowHeights, FollowTheLinesARowHas) {
  struct Case {
    bool note;
    bool files;
    float text;
    float row;
  };
  // The row is the text height plus 16 in each case. The optional lines don't simply add up: a
  // note adds 13 and files add 10, but both together add 30, so the combined case needs its own
  // figure.
  const Case cases[] = {
      {false, false, 30, 46}, {true, false, 43, 59}, {false, true, 40, 56}, {true, true, 60, 76}};
  for (const auto& c : cases) {
    EXPECT_EQ(row_text_height(c.note, c.files), c.text);
    EXPECT_EQ(row_height(c.note, c.files), c.row);
  }
  core::LedgerEntry e;
  // The note is present but empty, which must measure the same as no note. Otherwise the row would
  // reserve space for a line that history_row leaves out.
  e.notes = "";
  EXPECT_EQ(row_height(e), 46) << "an empty note is no note";
  e.content_refs.push_back(ref("song.rpp", 1));
  EXPECT_EQ(row_height(e), 56);
  e.notes = "x";
  EXPECT_EQ(row_height(e), 76);
}

TEST(HistoryIndex, RowsAreLaidOutNewestFirstAndFoundByTheBandInView) {
  std::vector<core::LedgerEntry> entries(4);
  entries[0].notes = "oldest, with a note";        // 59
  entries[1].content_refs.push_back(ref("a", 1));  // 56
  entries[2].notes = "both";                       // 76
  entries[2].content_refs.push_back(ref("a", 1));
  // entries[3]: neither                             46
  const HistoryIndex index = index_history(entries, 8);
  // Each top is the previous top plus that row's height plus the gap of 8 given to index_history:
  // 0 + 46 + 8 = 54, 54 + 76 + 8 = 138, 138 + 56 + 8 = 202. The total ends with the last row's 59
  // and has no gap after it.
  EXPECT_EQ(index.row_top, (std::vector<std::uint32_t>{0, 54, 138, 202}));
  EXPECT_EQ(index.rows_height, 202u + 59u);
  EXPECT_EQ(index.entry_of_row(0), 3u);
  EXPECT_EQ(index.entry_of_row(3), 0u);

  struct Case {
    float top;
    float bottom;
    std::pair<std::size_t, std::size_t> rows;
  };
  // The result is a half-open range of rows, and the bottom edge is exclusive: 0..54 stops short
  // of row 1, which starts at 54, while 0..55 includes it. A gap counts with the row above it, so
  // 50 still yields row 0, which ends at 46. A band below all rows yields the last row, and a band
  // of no height or wholly above yields none.
  const Case cases[] = {
      {-100, -1, {0, 0}}, {-100, 1, {0, 1}},   {0, 54, {0, 1}},    {0, 55, {0, 2}},       {50, 60, {0, 2}},
      {139, 140, {2, 3}}, {200, 1000, {2, 4}}, {300, 400, {3, 4}}, {-1000, 5000, {0, 4}}, {10, 10, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index.rows_between(c.top, c.bottom), c.rows) << c.top << ".." << c.bottom;
  }
  // An empty history has no first row to fall back on, so the lookup must give an empty range.
  EXPECT_EQ(index_history({}, 8).rows_between(0, 100), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST(TrackedFiles, EveryPathOnceInByteOrderWithItsNewestCapture) {
  std::vector<core::LedgerEntry> entries(4);
  entries[0].timestamp_local = "t1";
  entries[0].content_refs = {ref("C:\\a\\a.wav", 10000), ref("c:\\a\\x.wav", 1)};
  entries[1].timestamp_local = "t2";  // a settings change: no files
  entries[2].timestamp_local = "t3";
  // B.wav is listed twice in one entry, and the later reference, size 6, wins. For a.wav the newer
  // entry's 12000 replaces 10000.
  entries[2].content_refs = {ref("C:\\a\\a.wav", 12000), ref("C:\\a\\B.wav", 5), ref("C:\\a\\x.wav", 2),
                             ref("C:\\a\\B.wav", 6)};
  entries[3].timestamp_local = "t4";
  entries[3].content_refs = {ref("C:\\a\\x.wav2", 3), ref("C:\\a\\x.wa", 4)};
  // Byte order puts "B" before "a" and "C:" before "c:", and a path before any longer path it
  // begins, so x.wa, x.wav and x.wav2 follow each other. Paths that differ only in case stay
  // separate files.
  const std::vector<TrackedFile> want{
      {"C:\\a\\B.wav", "t3", 6}, {"C:\\a\\a.wav", "t3", 12000}, {"C:\\a\\x.wa", "t4", 4},
      {"C:\\a\\x.wav", "t3", 2}, {"C:\\a\\x.wav2", "t4", 3},    {"c:\\a\\x.wav", "t1", 1},
  };
  EXPECT_EQ(collect_tracked_files(entries), want);
  EXPECT_EQ(files_covered_label(1), "Covered by this history: 1 file");
  EXPECT_EQ(files_covered_label(6), "Covered by this history: 6 files");

  std::vector<core::LedgerEntry> only_events(2);
  only_events[0].event_type = EventType::ConfigChange;
  only_events[1].event_type = EventType::KeyRotation;
  EXPECT_TRUE(collect_tracked_files(only_events).empty());
}

TEST_F(History, AChipSaysWhereTheFileIsAndWhenItWasLastSigned) {
  // The hover gives the whole path and the age, 15:58 against the clock's 16:00, and leaves the
  // size out. The label on the chip is only the file name.
  EXPECT_EQ(chip_hover({"Bounces/mix.wav", "2026-06-17T15:58:00Z", 1536}, clock_),
            "Bounces/mix.wav\nLast signed 2 minutes ago");
  EXPECT_EQ(file_label("Bounces/mix.wav"), "mix.wav");
  EXPECT_EQ(file_label("mix.wav"), "mix.wav");
}

TEST_F(History, TheRepairNoticeSaysWhatWasCut) {
  core::TornTail cut;
  cut.line_number = 8;
  cut.error = "EOF while parsing a string at line 1 column 17";
  // The notice reuses the row type without an entry behind it, so there is no signer or time to
  // put in a subtitle. The line number and parser error go only into the detail, and the note
  // stays in plain words.
  const HistoryRow r = repaired_notice(cut, p_);
  EXPECT_EQ(r.title, "Repaired an interrupted save");
  EXPECT_EQ(r.icon, RowIcon::Warning);
  EXPECT_EQ(r.tint, p_.warn);
  EXPECT_EQ(r.fill, (Color{0, 0, 0, 0}));
  EXPECT_FALSE(r.subtitle.has_value());
  EXPECT_EQ(r.note,
            "A save was cut off mid-write; the incomplete part was discarded automatically. Nothing saved "
            "before it "
            "was affected.");
  EXPECT_FALSE(r.files.has_value());
  EXPECT_EQ(r.detail, "truncated write at line 8: EOF while parsing a string at line 1 column 17");
}

}  // namespace
}  // namespace tamsel::gui::session_page

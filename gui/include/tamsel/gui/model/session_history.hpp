// A session's signed history as its page shows it: which entries are takes and their numbers, one
// row description per entry (newest first), the heights of the rows, the files the history covers,
// and the notice of a repaired save.
//
// What depends only on the ledger's entries is worked out once per opened session (HistoryIndex)
// and kept, so that a frame describes only the rows in view, whatever the length of the history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/gui/model/palette.hpp"

namespace tamsel::gui {

// session_save, bounce_export and manual_checkpoint are takes; settings changes and key events are not.
bool is_take(core::EventType type);

// "SessionSave", "BounceExport", "ManualCheckpoint", "ConfigChange", "KeyRotation", "IdentityRecovery".
std::string_view event_variant_name(core::EventType type);

// The manifest's contributors by id; a later contributor with the same id replaces an earlier one.
using ContributorsById = std::unordered_map<std::string, core::Contributor>;
ContributorsById contributors_by_id(const core::WorkManifest& manifest);

// ---- rows

// The symbol in a row's square.
enum class RowIcon { Save, Key, Warning };

// What one history row says and how it is tinted.
struct HistoryRow {
  std::string title;
  RowIcon icon = RowIcon::Save;
  Color tint;
  Color fill{0, 0, 0, 0};  // fully transparent: the row has no fill
  std::optional<std::string> subtitle;
  std::optional<std::string> note;
  std::optional<std::string> files;
  std::string detail;  // the row's hover text
  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

// The row of `entry`; `take_number` is its take number (ignored for entries that are not takes).
HistoryRow history_row(const core::LedgerEntry& entry, std::uint32_t take_number,
                       const ContributorsById& contributors, const Palette& palette,
                       const core::Clock& clock);

// The notice shown above the newest row after a save that was cut off mid-write has been repaired.
HistoryRow repaired_notice(const core::TornTail& cut, const Palette& palette);

// A repair a take of the page made to the ledger of the session in `folder`: the line it cut.
struct RepairedSave {
  std::string folder;
  core::TornTail cut;
  friend bool operator==(const RepairedSave&, const RepairedSave&) = default;
};

// The cut-off line the notice of a repaired save tells of: the opened session's own report of an
// incomplete last line of its ledger (`torn_tail`), else the repair a take of the page made to the
// ledger of this session (`folder`); none when there is neither.
std::optional<core::TornTail> repaired_save_shown(const std::optional<core::TornTail>& torn_tail,
                                                  const std::optional<RepairedSave>& take_repair,
                                                  std::string_view folder);

// Height of a row's text block: 43 with a note, else 23, plus 17 with a files line; at least 30.
float row_text_height(bool has_note, bool has_files);
// Height a row takes in the column: its text block plus 16.
float row_height(bool has_note, bool has_files);
// A row's height as the entry decides it (a note that is present and not empty; any file).
float row_height(const core::LedgerEntry& entry);

// The name a recorded path is shown by: its final component, with "/" and "\" both separating
// components; the whole path when it ends in no ordinary name (a root or drive alone, "..").
std::string file_label(std::string_view local_path);

// "Full copy saved" when every reference keeps a copy in the content store, else "Fingerprint only".
std::string_view copy_state(const std::vector<core::ContentReference>& refs);

// "{copy state} · {name} ({size}) · …", or none for an entry without files.
std::optional<std::string> files_line(const std::vector<core::ContentReference>& refs);

// ---- files covered

// One file the signed history has captured, as its latest capture recorded it.
struct TrackedFile {
  std::string local_path;
  std::string timestamp_local;
  std::uint64_t byte_size = 0;
  friend bool operator==(const TrackedFile&, const TrackedFile&) = default;
};

// Every distinct recorded path of every entry, in ascending byte order of the path; the newest
// capture of a path (in file order; within one entry the later reference) gives its time and size.
std::vector<TrackedFile> collect_tracked_files(const std::vector<core::LedgerEntry>& entries);

// "Covered by this history: {} file{}".
std::string files_covered_label(std::size_t count);
inline constexpr std::string_view kFilesCoveredHover =
    "Every file the signed history has ever touched (not a live scan of the folder).";

// A chip's hover text: the full path, a line break, "Last signed {relative time}".
std::string chip_hover(const TrackedFile& file, const core::Clock& clock);

// ---- the whole history, indexed once per opened session

// What a history row shows of one entry, kept in place of the entry itself: its kind, its signer
// (and for a key rotation the contributor it hands over to) as numbers in the index's table of
// contributor ids, and where its texts lie in the index's text store (its time, the start of its
// hash, its note and its files line, one after the other).
struct EntryDigest {
  std::uint64_t texts = 0;
  std::uint32_t note_size = 0;
  std::uint32_t files_size = 0;
  std::uint32_t contributor = 0;
  std::uint32_t new_contributor = 0;  // kNoContributor when the entry names none
  std::uint16_t time_size = 0;
  std::uint8_t hash_size = 0;
  core::EventType event_type = core::EventType::SessionSave;
  bool has_note = false;   // a note that is present and not empty
  bool has_files = false;  // at least one content reference
  friend bool operator==(const EntryDigest&, const EntryDigest&) = default;
};
inline constexpr std::uint32_t kNoContributor = 0xFFFFFFFF;

// Where a session's history introduced its contributors (the chain check's rule): the first
// entry's signer, the signer of each identity recovery and the new contributor of each key
// rotation, each with the index of the entry that introduced it, in ledger order; and the number
// of entries. Made with the history's index, on the reader's thread.
struct Introductions {
  struct Introduction {
    std::uint64_t index = 0;
    std::string contributor_id;
    friend bool operator==(const Introduction&, const Introduction&) = default;
  };
  std::uint64_t entries = 0;
  std::vector<Introduction> list;
  // Counts the next entry of the ledger.
  void add(const core::LedgerEntry& entry);
  friend bool operator==(const Introductions&, const Introductions&) = default;
};
Introductions introductions(std::span<const core::LedgerEntry> entries);

struct HistoryIndex {
  // Per entry in file order: what its row shows.
  std::vector<EntryDigest> digests;
  // The texts the digests point into, and the contributor ids they number.
  std::string texts;
  std::vector<std::string> contributor_ids;
  // Per entry in file order: its take number, 0 for an entry that is not a take.
  std::vector<std::uint32_t> take_number;
  // Per displayed row, newest entry first: the offset of the row's top from the first row's top,
  // `gap` between rows included.
  std::vector<std::uint32_t> row_top;
  // From the first row's top to the last row's bottom (0 without entries).
  std::uint32_t rows_height = 0;
  std::uint64_t take_count = 0;
  std::vector<TrackedFile> tracked_files;
  // The time of the newest take, and the id and hash of the newest entry.
  std::optional<std::string> last_take_time;
  std::string last_entry_id;
  std::string last_entry_hash;
  // Who the history introduced, for the header.
  Introductions introductions;

  [[nodiscard]] std::size_t entries() const { return digests.size(); }
  [[nodiscard]] std::size_t rows() const { return row_top.size(); }
  // The entry (file order) shown in displayed row `row`.
  [[nodiscard]] std::size_t entry_of_row(std::size_t row) const { return row_top.size() - 1 - row; }
  // The displayed rows [first, last) that meet the band [top, bottom) measured from the first row's
  // top, and the row that starts just above the band when it ends in the gap before it; empty when
  // the band is empty or lies above the first row.
  [[nodiscard]] std::pair<std::size_t, std::size_t> rows_between(float top, float bottom) const;

  // The texts of entry `e`.
  [[nodiscard]] std::string_view time_of(std::size_t e) const;
  [[nodiscard]] std::string_view hash_start_of(std::size_t e) const;
  [[nodiscard]] std::optional<std::string_view> note_of(std::size_t e) const;
  [[nodiscard]] std::optional<std::string_view> files_of(std::size_t e) const;

  friend bool operator==(const HistoryIndex&, const HistoryIndex&) = default;
};

// Builds a HistoryIndex from entries handed over in file order, keeping only what the rows show of
// each: one pass, however the entries are read.
class HistoryIndexer {
 public:
  // Entries handed over together are described on `threads` cores (0: every core this process may
  // use); the index is the same on any number, and the same as from one entry at a time.
  explicit HistoryIndexer(float gap, unsigned threads = 0) : gap_(gap), threads_(threads) {}
  void add(const core::LedgerEntry& entry);
  void add(std::span<const core::LedgerEntry> entries);
  // The index of every entry added (the indexer is left empty).
  HistoryIndex finish();

 private:
  std::uint32_t contributor_number(const std::string& id);
  // The take number, the newest take and entry and the files covered, after `entry`'s digest.
  void count(const core::LedgerEntry& entry);

  float gap_;
  unsigned threads_;
  HistoryIndex index_;
  std::uint32_t takes_ = 0;
  std::unordered_map<std::string, std::uint32_t> numbers_;
  std::map<std::string, TrackedFile, std::less<>> tracked_;
};

// Numbers the takes, measures the rows (with `gap` between consecutive rows) and collects the
// tracked files: one pass over the entries.
HistoryIndex index_history(const std::vector<core::LedgerEntry>& entries, float gap);

// The row of entry `e` of `index`: the same as history_row of the entry itself.
HistoryRow history_row(const HistoryIndex& index, std::size_t e, const ContributorsById& contributors,
                       const Palette& palette, const core::Clock& clock);

// ---- fixed texts

inline constexpr std::string_view kHistoryHeading = "History (newest first)";
inline constexpr std::string_view kPlaceholderKicker = "TAKE 00";
inline constexpr std::string_view kPlaceholderTitle = "No takes signed yet.";
inline constexpr std::string_view kPlaceholderText =
    "Write a line about what you just did and hit Sign this take. That first entry is the anchor "
    "everything after it is measured against.";

}  // namespace tamsel::gui

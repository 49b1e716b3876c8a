// A session's signed history as its page shows it: which entries are takes and their numbers, one
// row description per entry (newest first), the heights of the rows, the files the history covers,
// and the notice of a repaired save.
//
// What depends only on the ledger's entries is worked out once per opened session (HistoryIndex)
// and kept, so that a frame describes only the rows in view, whatever the length of the history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

namespace tamsel::gui::project_detail {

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

struct HistoryIndex {
  // Per entry in file order: its take number, 0 for an entry that is not a take.
  std::vector<std::uint32_t> take_number;
  // Per displayed row, newest entry first: the offset of the row's top from the first row's top,
  // `gap` between rows included.
  std::vector<std::uint32_t> row_top;
  // From the first row's top to the last row's bottom (0 without entries).
  std::uint32_t rows_height = 0;
  std::uint64_t take_count = 0;
  std::vector<TrackedFile> tracked_files;
  // The characters above U+007E of the texts the history shows (descriptions, files), ascending.
  std::vector<char32_t> characters;

  [[nodiscard]] std::size_t rows() const { return row_top.size(); }
  // The entry (file order) shown in displayed row `row`.
  [[nodiscard]] std::size_t entry_of_row(std::size_t row) const { return row_top.size() - 1 - row; }
  // The displayed rows [first, last) that meet the band [top, bottom) measured from the first row's
  // top, and the row that starts just above the band when it ends in the gap before it; empty when
  // the band is empty or lies above the first row.
  [[nodiscard]] std::pair<std::size_t, std::size_t> rows_between(float top, float bottom) const;

  friend bool operator==(const HistoryIndex&, const HistoryIndex&) = default;
};

// Numbers the takes, measures the rows (with `gap` between consecutive rows) and collects the
// tracked files and the characters its texts use: one pass over the entries.
HistoryIndex index_history(const std::vector<core::LedgerEntry>& entries, float gap);

// ---- fixed texts

inline constexpr std::string_view kHistoryHeading = "History (newest first)";
inline constexpr std::string_view kPlaceholderKicker = "TAKE 00";
inline constexpr std::string_view kPlaceholderTitle = "No takes signed yet.";
inline constexpr std::string_view kPlaceholderText =
    "Write a line about what you just did and hit Sign this take. That first entry is the anchor "
    "everything after it is measured against.";

}  // namespace tamsel::gui::project_detail

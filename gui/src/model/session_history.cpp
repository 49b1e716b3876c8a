/*
 * Turns ledger entries into the rows of a session's history, straight from an entry or through a
 * compact index. HistoryIndexer takes the entries in ledger order, singly or in spans, and makes a
 * digest of each: its texts go back to back into one shared string and its contributors become
 * numbers. finish then lays the rows out with the newest on top and hands the index over. Both
 * history_row overloads fill a RowParts for make_row, so an entry and its digest are worded by the
 * same code.
 */
#include "tamsel/gui/model/session_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "tamsel/core/parallel.hpp"
#include "tamsel/evidence/evidence_pack.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"

namespace tamsel::gui {
namespace {

using core::EventType;

// Indexed by the numeric value of EventType in event_variant_name, so the order here must follow
// the enum's.
constexpr std::array<std::string_view, 6> kVariantNames{"SessionSave",  "BounceExport", "ManualCheckpoint",
                                                        "ConfigChange", "KeyRotation",  "IdentityRecovery"};

constexpr Color kNoFill{0, 0, 0, 0};

// The signer of an entry: its contributor's display name, "someone" when the id is not listed.
std::string signer_of(const std::string& contributor_id, const ContributorsById& contributors) {
  auto it = contributors.find(contributor_id);
  return it == contributors.end() ? std::string("someone") : it->second.display_name;
}

// An empty note counts as none. Row heights, digests and rows all ask here, so a row never
// reserves space for a note line it does not show.
bool has_note(const core::LedgerEntry& entry) {
  return entry.notes && !entry.notes->empty();
}

}  // namespace

// Only these events get a take number; the indexer gives 0 to settings changes, key rotations and
// recoveries.
bool is_take(EventType type) {
  return type == EventType::SessionSave || type == EventType::BounceExport ||
         type == EventType::ManualCheckpoint;
}

std::string_view event_variant_name(EventType type) {
  const auto i = static_cast<std::size_t>(type);
  return i < kVariantNames.size() ? kVariantNames[i] : std::string_view("Unknown");
}

ContributorsById contributors_by_id(const core::WorkManifest& manifest) {
  ContributorsById by_id;
  // When an id is listed twice, the later contributor wins.
  for (const auto& c : manifest.contributors) by_id.insert_or_assign(c.contributor_id, c);
  return by_id;
}

namespace {

// What a row is made of, from an entry or from its digest.
struct RowParts {
  EventType event_type;
  std::uint32_t take_number;
  // Borrowed, like the pointer and the views below, from the entry or the index, which must
  // outlive the make_row call.
  const std::string& contributor_id;
  const std::string* new_contributor_id;  // a key rotation's, when it names one
  std::string_view timestamp_local;
  std::optional<std::string_view> note;  // present and not empty
  std::optional<std::string> files;
  std::string_view hash_start;
};

// The new machine a key rotation hands over to: its contributor's device label, or "a new machine".
std::string rotation_device(const std::string* new_contributor_id, const ContributorsById& contributors) {
  if (new_contributor_id == nullptr) return "a new machine";
  auto it = contributors.find(*new_contributor_id);
  if (it == contributors.end() || !it->second.device_label) return "a new machine";
  return *it->second.device_label;
}

HistoryRow make_row(RowParts e, const ContributorsById& contributors, const Palette& p,
                    const core::Clock& clock) {
  HistoryRow row;
  switch (e.event_type) {
    case EventType::SessionSave:
    case EventType::BounceExport:
    case EventType::ManualCheckpoint:
      row.title = fmt::format("Take {} signed", e.take_number);
      row.icon = RowIcon::Save;
      row.tint = fade(p.ink, 0.3);
      break;
    case EventType::ConfigChange:
      row.title = "Settings changed";
      row.icon = RowIcon::Save;
      row.tint = fade(p.ink, 0.3);
      break;
    case EventType::KeyRotation:
      row.title = "Moved to a new machine";
      row.icon = RowIcon::Key;
      row.tint = p.accent;
      row.fill = fade(p.accent, 0.12);
      break;
    case EventType::IdentityRecovery:
      row.title = "Started a new key after a loss";
      row.icon = RowIcon::Key;
      row.tint = p.accent;
      row.fill = fade(p.accent, 0.12);
      break;
  }
  std::string signer = signer_of(e.contributor_id, contributors);
  // A rotation names both sides. When neither id is listed, the line reads "someone → a new
  // machine".
  if (e.event_type == EventType::KeyRotation) {
    signer = fmt::format("{} \u2192 {}", signer, rotation_device(e.new_contributor_id, contributors));
  }
  row.subtitle = fmt::format("{} \u00b7 {}", widgets::format_relative_time(e.timestamp_local, clock), signer);
  if (e.note) row.note = std::string(*e.note);
  row.files = std::move(e.files);
  row.detail = fmt::format("{} \u00b7 {} \u00b7 {}", event_variant_name(e.event_type), e.timestamp_local,
                           e.hash_start);
  return row;
}

}  // namespace

HistoryRow history_row(const core::LedgerEntry& entry, std::uint32_t take_number,
                       const ContributorsById& contributors, const Palette& p, const core::Clock& clock) {
  // Kept in a local because RowParts only views it; the string has to live until make_row has
  // returned.
  const std::string hash_start = ops::first_chars(entry.entry_hash, 12);
  return make_row(
      RowParts{entry.event_type, take_number, entry.contributor_id,
               entry.key_rotation ? &entry.key_rotation->new_contributor_id : nullptr, entry.timestamp_local,
               has_note(entry) ? std::optional<std::string_view>(*entry.notes) : std::nullopt,
               files_line(entry.content_refs), hash_start},
      contributors, p, clock);
}

// `e` is the entry's place in the ledger, oldest first, and not its row: in an index of 5 entries,
// the top row shows entry 4. It must be below digests.size(), as nothing here checks it.
HistoryRow history_row(const HistoryIndex& index, std::size_t e, const ContributorsById& contributors,
                       const Palette& p, const core::Clock& clock) {
  const EntryDigest& d = index.digests[e];
  auto files = index.files_of(e);
  return make_row(
      RowParts{d.event_type, index.take_number[e], index.contributor_ids[d.contributor],
               d.new_contributor == kNoContributor ? nullptr : &index.contributor_ids[d.new_contributor],
               index.time_of(e), index.note_of(e), files ? std::optional<std::string>(*files) : std::nullopt,
               index.hash_start_of(e)},
      contributors, p, clock);
}

HistoryRow repaired_notice(const core::TornTail& cut, const Palette& p) {
  HistoryRow row;
  row.title = "Repaired an interrupted save";
  row.icon = RowIcon::Warning;
  row.tint = p.warn;
  row.fill = kNoFill;
  row.note =
      "A save was cut off mid-write; the incomplete part was discarded automatically. Nothing saved before "
      "it was affected.";
  row.detail = fmt::format("truncated write at line {}: {}", cut.line_number, cut.error);
  return row;
}

std::optional<core::TornTail> repaired_save_shown(const std::optional<core::TornTail>& torn_tail,
                                                  const std::optional<RepairedSave>& take_repair,
                                                  std::string_view folder) {
  // A torn tail found in the ledger comes before a repair made while saving a take, and that
  // repair counts only for the folder it happened in.
  if (torn_tail) return torn_tail;
  if (take_repair && take_repair->folder == folder) return take_repair->cut;
  return std::nullopt;
}

float row_text_height(bool with_note, bool with_files) {
  // Without note or files the sum is 23, so the minimum of 30 applies. A note alone gives 43,
  // files alone 40, both 60.
  return std::max(30.0f, (with_note ? 43.0f : 23.0f) + (with_files ? 17.0f : 0.0f));
}

float row_height(bool with_note, bool with_files) {
  // The 16 is added to every row, so the four cases become 46, 59, 56 and 76. finish places rows
  // by these numbers, so a row drawn at another height would not fit its place.
  return row_text_height(with_note, with_files) + 16;
}

float row_height(const core::LedgerEntry& entry) {
  return row_height(has_note(entry), !entry.content_refs.empty());
}

std::string file_label(std::string_view local_path) {
  std::string name = evidence::last_path_component(local_path);
  // A drive alone ("C:", "C:\") names no file.
  const bool drive = name.size() == 2 && name[1] == ':' && local_path.rfind(name, 0) == 0;
  // The drive test also asks that the path begins with the two characters, so a file in a folder
  // whose name happens to look like "x:" keeps its own name.
  if (name.empty() || drive) return std::string(local_path);
  return name;
}

// One file without a full copy makes the whole entry "Fingerprint only". An empty list would count
// as fully copied, which is why files_line returns before asking.
std::string_view copy_state(const std::vector<core::ContentReference>& refs) {
  const bool all_copied =
      std::all_of(refs.begin(), refs.end(), [](const auto& r) { return r.storage.location == "blob_store"; });
  return all_copied ? "Full copy saved" : "Fingerprint only";
}

std::optional<std::string> files_line(const std::vector<core::ContentReference>& refs) {
  if (refs.empty()) return std::nullopt;
  std::string line(copy_state(refs));
  for (const auto& ref : refs) {
    line += fmt::format(" \u00b7 {} ({})", file_label(ref.storage.local_path),
                        widgets::format_file_size(ref.byte_size));
  }
  return line;
}

std::vector<TrackedFile> collect_tracked_files(const std::vector<core::LedgerEntry>& entries) {
  // The keys view the paths inside `entries`, which stay untouched while the map lives. Later
  // entries replace earlier ones, so each file keeps its last recorded time and size, and the
  // result comes out sorted by path.
  std::map<std::string_view, TrackedFile> by_path;
  for (const auto& entry : entries) {
    for (const auto& ref : entry.content_refs) {
      by_path.insert_or_assign(ref.storage.local_path,
                               TrackedFile{ref.storage.local_path, entry.timestamp_local, ref.byte_size});
    }
  }
  std::vector<TrackedFile> files;
  files.reserve(by_path.size());
  for (auto& [path, file] : by_path) files.push_back(std::move(file));
  return files;
}

std::string files_covered_label(std::size_t count) {
  return fmt::format("Covered by this history: {} file{}", count, count == 1 ? "" : "s");
}

std::string chip_hover(const TrackedFile& file, const core::Clock& clock) {
  return fmt::format("{}\nLast signed {}", file.local_path,
                     widgets::format_relative_time(file.timestamp_local, clock));
}

// Gives the rows touching the band as a half-open range of row numbers, newest row first. With
// tops 0, 50 and 100, the band 60 to 100 gives {1, 2}: the row at 50 reaches into it, and the one
// at 100 starts where it ends. Both searches rely on row_top being in ascending order, as finish
// builds it.
std::pair<std::size_t, std::size_t> HistoryIndex::rows_between(float top, float bottom) const {
  if (row_top.empty() || bottom <= top) return {0, 0};
  // The first row whose bottom is below `top`: the row after the last one starting at or above it,
  // stepped back once when that earlier row still reaches into the band.
  auto first = std::upper_bound(row_top.begin(), row_top.end(), top,
                                [](float y, std::uint32_t t) { return y < static_cast<float>(t); });
  // The step back does not look at the row's height, so a band that begins in the gap below a row
  // includes that row as well.
  if (first != row_top.begin()) --first;
  auto last = std::lower_bound(first, row_top.end(), bottom,
                               [](std::uint32_t t, float y) { return static_cast<float>(t) < y; });
  return {static_cast<std::size_t>(first - row_top.begin()),
          static_cast<std::size_t>(last - row_top.begin())};
}

// An entry's texts lie in the order time, hash start, note, files, beginning at d.texts, and each
// accessor adds up the sizes before its own. With texts 1000, time 25, hash 12 and note 5, the
// note begins at 1037 and the files at 1042. digest_of must append in this same order. The views
// hold only while the index's string is unchanged.
std::string_view HistoryIndex::time_of(std::size_t e) const {
  const EntryDigest& d = digests[e];
  return std::string_view(texts).substr(d.texts, d.time_size);
}

std::string_view HistoryIndex::hash_start_of(std::size_t e) const {
  const EntryDigest& d = digests[e];
  return std::string_view(texts).substr(d.texts + d.time_size, d.hash_size);
}

std::optional<std::string_view> HistoryIndex::note_of(std::size_t e) const {
  const EntryDigest& d = digests[e];
  if (!d.has_note) return std::nullopt;
  return std::string_view(texts).substr(d.texts + d.time_size + d.hash_size, d.note_size);
}

std::optional<std::string_view> HistoryIndex::files_of(std::size_t e) const {
  const EntryDigest& d = digests[e];
  if (!d.has_files) return std::nullopt;
  return std::string_view(texts).substr(d.texts + d.time_size + d.hash_size + d.note_size, d.files_size);
}

std::uint32_t HistoryIndexer::contributor_number(const std::string& id) {
  // The number offered is the id's future place in contributor_ids, so the push below must follow
  // before another id is numbered. For a known id, try_emplace keeps the old number.
  auto [it, added] = numbers_.try_emplace(id, static_cast<std::uint32_t>(index_.contributor_ids.size()));
  if (added) index_.contributor_ids.push_back(id);
  return it->second;
}

namespace {

// The digest of `entry`, its texts appended to `texts`, its contributors numbered by `number`.
template <typename Number>
EntryDigest digest_of(const core::LedgerEntry& entry, std::string& texts, Number&& number) {
  EntryDigest d;
  d.texts = texts.size();
  d.event_type = entry.event_type;
  // The signer is numbered before the rotation's new contributor. Both ways of adding entries use
  // this function, so they number ids in the same order.
  d.contributor = number(entry.contributor_id);
  d.new_contributor = entry.key_rotation ? number(entry.key_rotation->new_contributor_id) : kNoContributor;
  d.has_note = has_note(entry);
  d.has_files = !entry.content_refs.empty();
  const std::string hash_start = ops::first_chars(entry.entry_hash, 12);
  // Sizes are capped at what their fields can hold, and the appends below use the capped sizes, so
  // the offsets of the following texts stay right even when a text is cut.
  d.time_size = static_cast<std::uint16_t>(std::min<std::size_t>(entry.timestamp_local.size(), 0xFFFF));
  d.hash_size = static_cast<std::uint8_t>(std::min<std::size_t>(hash_start.size(), 0xFF));
  texts.append(entry.timestamp_local, 0, d.time_size);
  texts.append(hash_start, 0, d.hash_size);
  if (d.has_note) {
    d.note_size = static_cast<std::uint32_t>(entry.notes->size());
    texts.append(*entry.notes);
  }
  if (auto files = files_line(entry.content_refs)) {
    d.files_size = static_cast<std::uint32_t>(files->size());
    texts.append(*files);
  }
  return d;
}

// The digests of consecutive entries, described apart from the index: their texts from 0, their
// contributors numbered in the order they first appear here, and the files they cover as the last
// of them recorded each.
struct DigestRun {
  std::vector<EntryDigest> digests;
  std::string texts;
  std::vector<std::string> contributor_ids;
  // The keys view paths inside the entries, so a run must not outlive the span it was made from.
  std::map<std::string_view, TrackedFile> tracked;
};

DigestRun digest_run(std::span<const core::LedgerEntry> entries) {
  DigestRun run;
  run.digests.reserve(entries.size());
  // Keyed by views of the ids in the entries, not of the copies in run.contributor_ids: when that
  // vector grows, short strings move and views of them would dangle.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  auto number = [&](const std::string& id) {
    auto [it, added] = numbers.try_emplace(id, static_cast<std::uint32_t>(run.contributor_ids.size()));
    if (added) run.contributor_ids.push_back(id);
    return it->second;
  };
  for (const auto& e : entries) {
    run.digests.push_back(digest_of(e, run.texts, number));
    for (const auto& ref : e.content_refs) {
      run.tracked.insert_or_assign(ref.storage.local_path,
                                   TrackedFile{ref.storage.local_path, e.timestamp_local, ref.byte_size});
    }
  }
  return run;
}

}  // namespace

void HistoryIndexer::add(const core::LedgerEntry& entry) {
  index_.digests.push_back(
      digest_of(entry, index_.texts, [this](const std::string& id) { return contributor_number(id); }));
  count(entry);
}

void HistoryIndexer::add(std::span<const core::LedgerEntry> entries) {
  // The digests (the costly part: the texts) are made on every core, a run of entries each; the
  // runs are then joined in file order, their texts moved behind the index's and their contributors
  // numbered in the index's table, which numbers them in the order they first appear, as one entry
  // at a time does.
  constexpr std::size_t kEntriesPerRun = 256;
  // Whole runs of 256 or more, but at least one, so a short or empty span still works. For 1000
  // entries this gives 3 runs, and the bounds below cut them at 0, 333, 666 and 1000: each run
  // begins where the one before ends, so no entry is lost or taken twice.
  const std::size_t runs = std::max<std::size_t>(1, entries.size() / kEntriesPerRun);
  std::vector<DigestRun> made(runs);
  // Each run writes only its own place in `made` and reads the entries, so no lock is needed; the
  // index itself is touched only in the joining loop afterwards.
  core::parallel::for_each_chunk(runs, threads_, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k)
      made[k] = digest_run(entries.subspan(entries.size() * k / runs,
                                           entries.size() * (k + 1) / runs - entries.size() * k / runs));
  });
  for (DigestRun& run : made) {
    // Taken before the run's texts are appended: with 500 bytes already in the index, a digest at
    // 40 in its run moves to 540.
    const std::uint64_t base = index_.texts.size();
    index_.texts += run.texts;
    std::vector<std::uint32_t> numbers;
    numbers.reserve(run.contributor_ids.size());
    // Maps the run's own numbers to the index's. If the index knows only "x" and the run lists "y"
    // then "x", numbers becomes {1, 0}.
    for (const auto& id : run.contributor_ids) numbers.push_back(contributor_number(id));
    for (EntryDigest d : run.digests) {
      d.texts += base;
      d.contributor = numbers[d.contributor];
      // kNoContributor is a mark and not a place in `numbers`, so it must be passed through
      // unchanged.
      if (d.new_contributor != kNoContributor) d.new_contributor = numbers[d.new_contributor];
      index_.digests.push_back(d);
    }
    // The runs come in ledger order, so the time and size of a later run replace those of an
    // earlier one.
    for (auto& [path, file] : run.tracked) {
      auto it = tracked_.find(path);
      if (it == tracked_.end()) {
        tracked_.emplace(file.local_path, std::move(file));
      } else {
        it->second.timestamp_local = std::move(file.timestamp_local);
        it->second.byte_size = file.byte_size;
      }
    }
    // Swapping with an empty string frees the run's buffer at once, where clear would keep it, so
    // the texts are not held twice until the last run is joined.
    std::string().swap(run.texts);
  }
  // What depends on the entries before: the take numbers, who introduced whom, the newest take and
  // the newest entry.
  const core::LedgerEntry* last_take = nullptr;
  for (const auto& entry : entries) {
    index_.introductions.add(entry);
    const bool take = is_take(entry.event_type);
    // Counts from 1 and carries on over earlier calls: a save, a settings change and a bounce get
    // 1, 0 and 2.
    index_.take_number.push_back(take ? ++takes_ : 0);
    if (take) last_take = &entry;
  }
  // Copied once after the loop instead of for every take. A span without takes leaves the time
  // from earlier calls in place.
  if (last_take != nullptr) index_.last_take_time = last_take->timestamp_local;
  if (!entries.empty()) {
    index_.last_entry_id = entries.back().entry_id;
    index_.last_entry_hash = entries.back().entry_hash;
  }
}

// Does for one entry what the joining and the last loop of the span overload do for many. The two
// must keep the same fields, or the index would depend on how its entries were added.
void HistoryIndexer::count(const core::LedgerEntry& entry) {
  index_.introductions.add(entry);
  index_.take_number.push_back(is_take(entry.event_type) ? ++takes_ : 0);
  if (is_take(entry.event_type)) index_.last_take_time = entry.timestamp_local;
  index_.last_entry_id = entry.entry_id;
  index_.last_entry_hash = entry.entry_hash;
  for (const auto& ref : entry.content_refs) {
    auto it = tracked_.find(ref.storage.local_path);
    if (it == tracked_.end()) {
      tracked_.emplace(ref.storage.local_path,
                       TrackedFile{ref.storage.local_path, entry.timestamp_local, ref.byte_size});
    } else {
      it->second.timestamp_local = entry.timestamp_local;
      it->second.byte_size = ref.byte_size;
    }
  }
}

// Ends the indexing and leaves the indexer empty, with numbering and takes starting afresh, so it
// can be used for another history.
HistoryIndex HistoryIndexer::finish() {
  HistoryIndex index = std::move(index_);
  index_ = HistoryIndex{};
  index.take_count = takes_;
  index.row_top.reserve(index.digests.size());
  // Kept as a double so that a fractional gap adds up exactly enough: each top is rounded down on
  // its own, and the rounding does not build up over many rows.
  double y = 0;
  // Runs from the last entry to the first, which puts the newest row at 0. With a gap of 8, a
  // newest entry without note or files and an older one with a note, the tops are 0 and 54 and the
  // total height is 113.
  for (std::size_t i = index.digests.size(); i-- > 0;) {
    if (!index.row_top.empty()) y += gap_;
    index.row_top.push_back(static_cast<std::uint32_t>(y));
    y += row_height(index.digests[i].has_note, index.digests[i].has_files);
  }
  index.rows_height = static_cast<std::uint32_t>(y);
  index.tracked_files.reserve(tracked_.size());
  for (auto& [path, file] : tracked_) index.tracked_files.push_back(std::move(file));
  tracked_.clear();
  numbers_.clear();
  takes_ = 0;
  // Growing by appends leaves spare capacity; it is given back because nothing is added to the
  // index after this.
  index.digests.shrink_to_fit();
  index.texts.shrink_to_fit();
  index.take_number.shrink_to_fit();
  return index;
}

void Introductions::add(const core::LedgerEntry& e) {
  // Every entry is counted, also those that introduce nobody, so `i` is the entry's place in the
  // ledger and the list stays ordered by it.
  const std::uint64_t i = entries++;
  // The first entry introduces its own signer, and so does a recovery, whose new key no earlier
  // entry names. A rotation introduces the contributor it hands over to; if it is also the first
  // entry, it adds two items with the same place.
  if (i == 0 || (e.event_type == core::EventType::IdentityRecovery && e.identity_recovery)) {
    list.push_back({i, e.contributor_id});
  }
  if (e.event_type == core::EventType::KeyRotation && e.key_rotation) {
    list.push_back({i, e.key_rotation->new_contributor_id});
  }
}

Introductions introductions(std::span<const core::LedgerEntry> entries) {
  Introductions out;
  for (const auto& e : entries) out.add(e);
  return out;
}

HistoryIndex index_history(const std::vector<core::LedgerEntry>& entries, float gap) {
  HistoryIndexer indexer(gap);
  for (const auto& e : entries) indexer.add(e);
  return indexer.finish();
}

}  // namespace tamsel::gui

#include "tamsel/gui/model/session_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "tamsel/evidence/evidence_pack.hpp"
#include "tamsel/gui/model/characters_in_use.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"

namespace tamsel::gui::project_detail {
namespace {

using core::EventType;

constexpr std::array<std::string_view, 6> kVariantNames{"SessionSave",  "BounceExport", "ManualCheckpoint",
                                                        "ConfigChange", "KeyRotation",  "IdentityRecovery"};

constexpr Color kNoFill{0, 0, 0, 0};

// The signer of an entry: its contributor's display name, "someone" when the id is not listed.
std::string signer_of(const std::string& contributor_id, const ContributorsById& contributors) {
  auto it = contributors.find(contributor_id);
  return it == contributors.end() ? std::string("someone") : it->second.display_name;
}

// The new machine a key rotation hands over to: its contributor's device label, or "a new machine".
std::string rotation_device(const core::LedgerEntry& entry, const ContributorsById& contributors) {
  if (!entry.key_rotation) return "a new machine";
  auto it = contributors.find(entry.key_rotation->new_contributor_id);
  if (it == contributors.end() || !it->second.device_label) return "a new machine";
  return *it->second.device_label;
}

bool has_note(const core::LedgerEntry& entry) {
  return entry.notes && !entry.notes->empty();
}

}  // namespace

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
  for (const auto& c : manifest.contributors) by_id.insert_or_assign(c.contributor_id, c);
  return by_id;
}

HistoryRow history_row(const core::LedgerEntry& entry, std::uint32_t take_number,
                       const ContributorsById& contributors, const Palette& p, const core::Clock& clock) {
  HistoryRow row;
  switch (entry.event_type) {
    case EventType::SessionSave:
    case EventType::BounceExport:
    case EventType::ManualCheckpoint:
      row.title = fmt::format("Take {} signed", take_number);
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
  std::string signer = signer_of(entry.contributor_id, contributors);
  if (entry.event_type == EventType::KeyRotation) {
    signer = fmt::format("{} \u2192 {}", signer, rotation_device(entry, contributors));
  }
  row.subtitle =
      fmt::format("{} \u00b7 {}", widgets::format_relative_time(entry.timestamp_local, clock), signer);
  if (has_note(entry)) row.note = *entry.notes;
  row.files = files_line(entry.content_refs);
  row.detail = fmt::format("{} \u00b7 {} \u00b7 {}", event_variant_name(entry.event_type),
                           entry.timestamp_local, ops::first_chars(entry.entry_hash, 12));
  return row;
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
  if (torn_tail) return torn_tail;
  if (take_repair && take_repair->folder == folder) return take_repair->cut;
  return std::nullopt;
}

float row_text_height(bool with_note, bool with_files) {
  return std::max(30.0f, (with_note ? 43.0f : 23.0f) + (with_files ? 17.0f : 0.0f));
}

float row_height(bool with_note, bool with_files) {
  return row_text_height(with_note, with_files) + 16;
}

float row_height(const core::LedgerEntry& entry) {
  return row_height(has_note(entry), !entry.content_refs.empty());
}

std::string file_label(std::string_view local_path) {
  std::string name = evidence::last_path_component(local_path);
  // A drive alone ("C:", "C:\") names no file.
  const bool drive = name.size() == 2 && name[1] == ':' && local_path.rfind(name, 0) == 0;
  if (name.empty() || drive) return std::string(local_path);
  return name;
}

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

std::pair<std::size_t, std::size_t> HistoryIndex::rows_between(float top, float bottom) const {
  if (row_top.empty() || bottom <= top) return {0, 0};
  // The first row whose bottom is below `top`: the row after the last one starting at or above it,
  // stepped back once when that earlier row still reaches into the band.
  auto first = std::upper_bound(row_top.begin(), row_top.end(), top,
                                [](float y, std::uint32_t t) { return y < static_cast<float>(t); });
  if (first != row_top.begin()) --first;
  auto last = std::lower_bound(first, row_top.end(), bottom,
                               [](std::uint32_t t, float y) { return static_cast<float>(t) < y; });
  return {static_cast<std::size_t>(first - row_top.begin()),
          static_cast<std::size_t>(last - row_top.begin())};
}

HistoryIndex index_history(const std::vector<core::LedgerEntry>& entries, float gap) {
  HistoryIndex index;
  index.take_number.resize(entries.size());
  std::uint32_t takes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (is_take(entries[i].event_type)) index.take_number[i] = ++takes;
  }
  index.take_count = takes;
  index.row_top.reserve(entries.size());
  double y = 0;
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (!index.row_top.empty()) y += gap;
    index.row_top.push_back(static_cast<std::uint32_t>(y));
    y += row_height(entries[i]);
  }
  index.rows_height = static_cast<std::uint32_t>(y);
  index.tracked_files = collect_tracked_files(entries);
  index.characters = characters_of_entries(entries);
  return index;
}

}  // namespace tamsel::gui::project_detail

// The studio overview's snapshot: one pass over every tracked session that judges it against the
// attention rules, counts the last 30 days' figures, adds up what the signed history occupies on
// disk, and looks beside the tracked folders for untracked ones. The pass reads many files, so the
// application makes it away from the window's thread and draws from the last one made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "features/overview/found_folders.hpp"
#include "tamsel/core/clock.hpp"
#include "tamsel/core/registry.hpp"

namespace tamsel::gui::overview {

// What needs a look, by value. The listing order is `listing_rank`.
enum class AttentionKind : std::uint8_t {
  FailedCheck = 0,
  FolderMissing = 1,
  UnsignedChanges = 2,
  NotCheckedRecently = 3,
  KeyNotBackedUp = 4,
  NoTakesYet = 5,
  // The folder is there but the history it links to cannot be read: listed with the missing
  // folders, never as a session without takes.
  HistoryUnreadable = 6,
};

// The position of a kind in the listing: failed checks, missing folders, unreadable histories,
// unsigned changes, checks due, keys without backup, sessions without takes.
int listing_rank(AttentionKind kind);

// One thing that needs a look, in one session. Its title is `session_name` immediately followed by
// `title_suffix`.
struct AttentionItem {
  std::string path;  // the session folder exactly as the registry holds it
  std::string session_name;
  std::string title_suffix;
  std::string age;
  std::string body;
  std::string detail;  // shown as hover text
  bool urgent = false;
  AttentionKind kind = AttentionKind::FailedCheck;
  friend bool operator==(const AttentionItem&, const AttentionItem&) = default;
};

struct OverviewSnapshot {
  bool coverage_available = false;
  std::uint64_t tracked_sessions = 0;
  std::uint64_t compared_folders = 0;  // read only while coverage_available
  std::vector<AttentionItem> items;    // in listing order, registry order within a kind
  std::vector<FoundFolder> found;
  std::optional<std::string> longest_gap_session;
  std::int64_t longest_gap_days = 0;
  std::uint64_t sessions_tracked = 0;
  std::uint64_t sessions_signed_30d = 0;
  std::uint64_t stored_audio_bytes = 0;    // saved copies of audio bounces and stems
  std::uint64_t stored_project_bytes = 0;  // saved copies of every other kind
  std::uint64_t ledger_bytes = 0;
  std::uint64_t takes_signed_30d = 0;
  std::uint64_t packs_built_30d = 0;
  // Free space on the disk of the central store, when it could be measured.
  std::optional<std::uint64_t> store_free_bytes;
  // Why the registry did not read (its error's chain): the pass then ran over no session.
  std::optional<std::string> registry_unreadable;
  friend bool operator==(const OverviewSnapshot&, const OverviewSnapshot&) = default;
};

// "today", "1 day", "{} days" (2 to 13, and negative counts), "{} weeks" (14 and more, whole weeks).
std::string age_text(std::int64_t days);

// Reads the registry and every registered session (sessions on up to `threads` threads, 0: one per
// core) and makes the snapshot as of `clock`'s now, leaving out the found folders whose display
// text is in `ignored_found_paths`. Writes nothing and never fails: an unreadable registry gives a
// pass over no session that says why in `registry_unreadable`, and every session's own failures
// become its attention items.
OverviewSnapshot collect_attention(const std::vector<std::string>& ignored_found_paths,
                                   const core::Clock& clock, unsigned threads = 0);

// The same pass over given registry entries.
OverviewSnapshot collect_attention(const std::vector<core::RegistryEntry>& entries,
                                   const std::vector<std::string>& ignored_found_paths,
                                   const core::Clock& clock, unsigned threads = 0);

}  // namespace tamsel::gui::overview

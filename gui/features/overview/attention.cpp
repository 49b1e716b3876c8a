/*
 * Builds the studio overview's snapshot from the registry's entries. Each entry gets its own Judge
 * on a worker thread, which opens the session, gathers figures while the ledger is visited, and
 * then applies the attention rules to what it kept. The resulting parts are merged on the calling
 * thread in registry order, and the items are sorted by listing rank. Free space on the store's
 * disk and the scan for untracked folders come last. A session that can't be opened yields an item
 * instead of stopping the pass.
 */
#include "features/overview/attention.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "tamsel/core/daw.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/gui/model/parallel_for.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/gui/model/texts.hpp"

namespace tamsel::gui::overview {
namespace {

namespace fs = std::filesystem;
using core::timestamp::Instant;

// Serves both as the window of the monthly figures and as the age at which a check falls due. The
// text in checks() spells out "30 days", so the two have to change together.
constexpr std::int64_t kMonthDays = 30;
// The item appears on day 3 itself: 2 days after registration is still quiet, 3 is not.
constexpr std::int64_t kNoTakesGraceDays = 3;

// Other events neither count as takes nor move the last take, though the content they refer to
// still enters the stored sizes.
bool is_take(core::EventType t) {
  return t == core::EventType::SessionSave || t == core::EventType::BounceExport ||
         t == core::EventType::ManualCheckpoint;
}

// Sets the urgent flag of an item, which splits the attention count into urgent and worth a look.
// It is independent of listing_rank, so a new kind needs a decision in both.
bool is_urgent(AttentionKind kind) {
  return kind == AttentionKind::FailedCheck || kind == AttentionKind::FolderMissing ||
         kind == AttentionKind::HistoryUnreadable;
}

// What one session adds to the snapshot.
struct SessionPart {
  std::string name;
  std::vector<AttentionItem> items;
  std::optional<std::int64_t> last_take_days;  // present when its last take's time reads
  // Stays 0 when the last take's time can't be read, even if earlier takes had readable times.
  std::uint64_t takes_30d = 0;
  std::uint64_t packs_30d = 0;
  std::uint64_t audio_bytes = 0;
  std::uint64_t project_bytes = 0;
  std::uint64_t ledger_bytes = 0;
};

// Follows links, and keeps the nanoseconds so that a change within the same second as a take can
// still be ordered against it.
std::optional<Instant> modified_at(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return Instant{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), 0};
}

// Whole days from `then` to `now`, truncated toward zero.
std::int64_t whole_days(const Instant& then, const Instant& now) {
  // The nanoseconds are joined in before dividing, so a day counts only once it is complete: from
  // 0.5 s to 86,400.4 s is 86,399.9 s, which gives 0 days.
  const std::int64_t ns = (now.seconds - then.seconds) * 1'000'000'000LL +
                          (static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(then.nanos));
  return ns / 1'000'000'000LL / 86'400;
}

// A content reference as the stored-size figures need it.
struct SavedCopy {
  std::string hash;
  core::ContentType type;
  std::uint64_t size;
};

// Judges one session. It holds references to the entry and the clock, which must outlive it, and
// run() moves the part out, so each object is good for a single run.
class Judge {
 public:
  Judge(const core::RegistryEntry& entry, const core::Clock& clock) : entry_(entry), clock_(clock) {
    // Set before any rule runs, because add() copies this name into every item.
    part_.name = widgets::session_display_name(entry.title, entry.project_path);
  }

  // Figures from the ledger stay in locals until the project is known to have opened. A session
  // that fails partway therefore contributes its one item and no partial counts.
  SessionPart run() {
    // The ledger is gone through once, keeping of each entry only what the figures need, so that
    // a long history costs time here, not memory.
    std::optional<std::string> last_take;
    std::uint64_t takes_30d = 0;
    std::unordered_set<std::string> copies;
    std::vector<SavedCopy> saved;
    auto opened = open_project_visiting(entry_.project_path, [&](const core::LedgerEntry& e) {
      if (is_take(e.event_type)) {
        // Each take overwrites the one before, so this ends as the last take in visiting order,
        // whatever the timestamps say.
        last_take = e.timestamp_local;
        // A take whose time can't be read is not counted. One dated ahead of the clock gives zero
        // or negative days and is counted.
        if (auto d = days_since(e.timestamp_local); d && *d < kMonthDays) ++takes_30d;
      }
      for (const auto& ref : e.content_refs) {
        // Only the first sight of a hash inserts it. Content referred to as a stem and later again
        // as another type is kept once, as a stem, with the size given first.
        if (copies.insert(ref.sha256_hash).second)
          saved.push_back({ref.sha256_hash, ref.content_type, ref.byte_size});
      }
    });
    if (!opened.ok()) {
      unreachable(opened.error().chain());
      return std::move(part_);
    }
    const core::OpenedProject& p = *opened;
    // Without a take there is nothing to compare or verify, so the rules on changes, checks and
    // key backup are skipped and only the missing takes can be reported.
    if (!last_take) {
      no_takes();
    } else {
      if (auto d = days_since(*last_take)) {
        part_.last_take_days = d;
        part_.takes_30d = takes_30d;
      }
      unsigned_changes(p, *last_take);
      checks(p.config.verification_history);
      key_backup(p.manifest);
    }
    // Packs and stored sizes are counted for sessions without takes as well.
    for (const auto& built : p.config.evidence_pack_builds) {
      if (auto d = days_since(built); d && *d < kMonthDays) ++part_.packs_30d;
    }
    saved_copies(p, saved);
    struct stat st {};
    // If the ledger's size can't be read, the figure stays 0 and the session still counts.
    if (::stat(p.paths.ledger_path.c_str(), &st) == 0)
      part_.ledger_bytes = static_cast<std::uint64_t>(st.st_size);
    // The explicit move is needed: a returned member, unlike a local, would be copied.
    return std::move(part_);
  }

 private:
  std::optional<std::int64_t> days_since(std::string_view t) const { return widgets::days_since(t, clock_); }
  // An unreadable time becomes 0 days, which age_text words as "today".
  std::int64_t days_or_zero(std::string_view t) const { return days_since(t).value_or(0); }

  // The urgent flag is derived from the kind here, so a rule can't set the two at odds.
  void add(AttentionKind kind, std::string suffix, std::string age, std::string body, std::string detail) {
    part_.items.push_back(AttentionItem{entry_.project_path, part_.name, std::move(suffix), std::move(age),
                                        std::move(body), std::move(detail), is_urgent(kind), kind});
  }

  // The session could not be opened: its folder is gone, or it is there and its history is not.
  void unreachable(const std::string& error) {
    std::error_code ec;
    // The error_code form returns false instead of throwing, so a folder whose state can't be
    // determined is reported as missing. The age in either item runs from registration, not from
    // when the session became unreachable.
    const bool folder_there = fs::is_directory(fs::path(entry_.project_path), ec);
    const std::string age = age_text(days_or_zero(entry_.registered_at));
    std::string detail = entry_.project_path + ": " + error;
    if (folder_there) {
      add(AttentionKind::HistoryUnreadable, "'s history can't be read", age,
          "Its folder is there, but the signed history it links to couldn't be read. Nothing new can be "
          "signed until it reads again; open the session to see what's wrong.",
          std::move(detail));
    } else {
      add(AttentionKind::FolderMissing, " can't be found", age,
          "Its folder isn't where this app last saw it. Nothing new can be signed until it's reachable "
          "again.",
          std::move(detail));
    }
  }

  void no_takes() {
    const std::int64_t d = days_or_zero(entry_.registered_at);
    // An unreadable registration time counts as 0 days and so falls under this limit too.
    if (d < kNoTakesGraceDays) return;
    add(AttentionKind::NoTakesYet, " has no takes yet", age_text(d),
        "It's been tracked since it was added but nothing has been signed. The record starts at the first "
        "take.",
        fmt::format("Registered {}, still zero signed takes.", entry_.registered_at));
  }

  // Compares the newest project file with the last take. When the take's time doesn't parse, the
  // files can't be listed or none can be read, no item is made, since no change could be shown.
  void unsigned_changes(const core::OpenedProject& p, const std::string& last_take) {
    const auto taken = core::timestamp::parse_rfc3339(last_take);
    if (!taken) return;
    auto files = core::daw::list_project_files(p.paths.project_dir);
    if (!files.ok()) return;
    std::optional<Instant> newest;
    for (const auto& f : *files) {
      auto t = modified_at(f);
      if (t && (!newest || t->compare(*newest) > 0)) newest = t;
    }
    // A file modified at exactly the instant of the take counts as signed.
    if (!newest || newest->compare(*taken) <= 0) return;
    // A modification time ahead of the clock would give a negative age; it is raised to 0 and
    // reads "today".
    const std::int64_t d = std::max<std::int64_t>(whole_days(*newest, clock_.now()), 0);
    add(AttentionKind::UnsignedChanges, " has unsigned changes", age_text(d),
        "The project file changed after the last signed take. Sign again to bring the record up to date.",
        fmt::format("Project file modified {}, last signed take {}.",
                    core::timestamp::format_rfc3339(*newest), last_take));
  }

  void checks(const core::VerificationHistory& h) {
    if (h.last_verified_ok == false) {
      const std::string problem = h.last_verified_detail.value_or("a problem was found");
      add(AttentionKind::FailedCheck, " failed its last check",
          age_text(h.last_verified_at ? days_or_zero(*h.last_verified_at) : 0),
          "The last check found a problem: " + problem,
          fmt::format("Last checked {}: {}", h.last_verified_at.value_or("unknown time"), problem));
      // A failed check is reported alone; its age is not judged as well, so a session gets at most
      // one item from this method.
      return;
    }
    // A missing time and an unreadable one both leave this empty and show "never" as the age. The
    // detail still tells them apart, as it prints the stored text when there is one.
    const auto d = h.last_verified_at ? days_since(*h.last_verified_at) : std::nullopt;
    // A check 29 days old is quiet; at 30 days the item appears with the age "4 weeks".
    if (d && *d < kMonthDays) return;
    add(AttentionKind::NotCheckedRecently, " hasn't been checked recently", d ? age_text(*d) : "never",
        "Its signature history hasn't been verified in the last 30 days. A quick check confirms nothing has "
        "changed since it was signed.",
        h.last_verified_at ? fmt::format("Last checked {}.", *h.last_verified_at) : "Never checked.");
  }

  void key_backup(const core::WorkManifest& m) {
    if (m.contributors.empty()) return;
    // Only the last contributor is looked at, and the test for an empty list must come first
    // because back() needs an element.
    const core::Contributor& signer = m.contributors.back();
    if (signer.key_backed_up_at) return;
    add(AttentionKind::KeyNotBackedUp, "'s key has no backup", age_text(days_or_zero(signer.key_created_at)),
        "If this computer's secure storage were lost, there'd be no way to keep signing as this identity; a "
        "new key would start a visibly separate stretch of history.",
        fmt::format("Key created {}, never backed up.", signer.key_created_at));
  }

  // Each saved copy once (the first reference to it), looked for once.
  void saved_copies(const core::OpenedProject& p, const std::vector<SavedCopy>& saved) {
    for (const auto& copy : saved) {
      // Copies absent from the objects folder take no space and are left out. Those present count
      // with the size the ledger recorded, not one measured on disk.
      if (!core::fsutil::is_file_in(p.paths.objects_dir, copy.hash)) continue;
      const bool audio = copy.type == core::ContentType::AudioBounce || copy.type == core::ContentType::Stem;
      (audio ? part_.audio_bytes : part_.project_bytes) += copy.size;
    }
  }

  const core::RegistryEntry& entry_;
  const core::Clock& clock_;
  SessionPart part_;
};

}  // namespace

// The rank is kept apart from the enum's values: HistoryUnreadable has value 6 but rank 2, which
// moves UnsignedChanges from value 2 to rank 3. The switch has no default, so compilers can warn
// when a new kind is left out.
int listing_rank(AttentionKind kind) {
  switch (kind) {
    case AttentionKind::FailedCheck:
      return 0;
    case AttentionKind::FolderMissing:
      return 1;
    case AttentionKind::HistoryUnreadable:
      return 2;
    case AttentionKind::UnsignedChanges:
      return 3;
    case AttentionKind::NotCheckedRecently:
      return 4;
    case AttentionKind::KeyNotBackedUp:
      return 5;
    case AttentionKind::NoTakesYet:
      return 6;
  }
  // Reached only by a value that is none of the enumerators; it sorts last.
  return 7;
}

std::string age_text(std::int64_t days) {
  if (days == 0) return "today";
  if (days == 1) return "1 day";
  // Weeks are cut to whole ones: 14 and 20 days both read "2 weeks".
  if (days >= 14) return fmt::format("{} weeks", days / 7);
  return fmt::format("{} days", days);
}

OverviewSnapshot collect_attention(const std::vector<std::string>& ignored_found_paths,
                                   const core::Clock& clock, unsigned threads) {
  auto entries = core::registry::load_entries();
  if (!entries.ok()) {
    // With no entries there are no parent folders to scan either, so coverage stays unavailable;
    // the store's free space is still measured.
    OverviewSnapshot s =
        collect_attention(std::vector<core::RegistryEntry>{}, ignored_found_paths, clock, threads);
    s.registry_unreadable = entries.error().chain();
    return s;
  }
  return collect_attention(*entries, ignored_found_paths, clock, threads);
}

OverviewSnapshot collect_attention(const std::vector<core::RegistryEntry>& entries,
                                   const std::vector<std::string>& ignored_found_paths,
                                   const core::Clock& clock, unsigned threads) {
  OverviewSnapshot s;
  // Counts every entry, including sessions that could not be opened.
  s.tracked_sessions = s.sessions_tracked = entries.size();

  // Sized in advance so that each thread writes only its own slot. No lock is needed, and the
  // merge sees registry order whichever thread ends first.
  std::vector<SessionPart> parts(entries.size());
  parallel_for(entries.size(), threads, [&](std::size_t i) { parts[i] = Judge(entries[i], clock).run(); });

  for (auto& part : parts) {
    for (auto& item : part.items) s.items.push_back(std::move(item));
    if (part.last_take_days) {
      const std::int64_t d = *part.last_take_days;
      if (d < kMonthDays) ++s.sessions_signed_30d;
      s.takes_signed_30d += part.takes_30d;
      // The first session with a readable last take is accepted even at 0 days. After that only a
      // longer gap replaces it, so with gaps of 5, 9 and 9 days the second session is named.
      if (!s.longest_gap_session || d > s.longest_gap_days) {
        s.longest_gap_session = part.name;
        s.longest_gap_days = d;
      }
    }
    s.packs_built_30d += part.packs_30d;
    s.stored_audio_bytes += part.audio_bytes;
    s.stored_project_bytes += part.project_bytes;
    s.ledger_bytes += part.ledger_bytes;
  }
  // Stability keeps the registry order within a kind.
  std::stable_sort(s.items.begin(), s.items.end(), [](const AttentionItem& a, const AttentionItem& b) {
    return listing_rank(a.kind) < listing_rank(b.kind);
  });

  if (auto root = core::store::store_root(); root.ok()) {
    struct statvfs fs {};
    if (::statvfs(root->c_str(), &fs) == 0) {
      // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are widened
      // before multiplying: 1,000 blocks of 4,096 bytes give 4,096,000.
      s.store_free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
    }
  }

  FoundScan scan = scan_found_folders(entries, ignored_found_paths, clock, threads);
  s.found = std::move(scan.found);
  s.coverage_available = scan.coverage_available;
  s.compared_folders = scan.compared_folders;
  return s;
}

}  // namespace tamsel::gui::overview

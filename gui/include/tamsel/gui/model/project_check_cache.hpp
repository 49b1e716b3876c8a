// The health of registered sessions as the lists show them, checked again only when a file whose
// content they show changes (the folder's pointer file or the history's ledger: identity, size or
// modification or change time) or when an operation has finished. Those files are looked at again
// at most every `look_again_after` (a quarter of a second by default), so that most frames cost
// no file-status call at all.
//
// A check on the window's thread never reads a whole ledger: it reads the pointer and the ledger's
// end only, which tells the take count and the last save of an intact history at once. The whole
// ledger is read on a worker (with `use_workers`), which settles what the end cannot tell (a line
// in the middle that does not read, the newest entry naming a DAW when the last one names none) and
// afterwards reads only what was appended since. Without workers the whole check runs at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsel/core/ledger_follow.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/file_stamp.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/ops/jobs/channel.hpp"

namespace tamsel::gui {

// One session's check, and for a problem whether it lies in the history rather than the folder.
struct CheckedProject {
  core::ProjectHealth health{core::ProjectHealth::Healthy{}};
  // A problem while the folder is in place with a pointer file that is unreadable or names this
  // session: the history it links to is missing or cannot be read; the folder did not move.
  bool history_unreadable = false;
  friend bool operator==(const CheckedProject& a, const CheckedProject& b) {
    return a.health.state == b.health.state && a.history_unreadable == b.history_unreadable;
  }
};

// "Folder moved", or "History unreadable" when the folder is in place but its history is not.
std::string problem_label(const CheckedProject& checked);

// What a whole read of a ledger found, kept so that the next read goes on from where it ended
// while the file is the same one (same identity, not shorter than what was read).
struct LedgerTally {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  core::store::LedgerPlace end;
  std::uint64_t entries = 0;
  std::optional<std::string> last_time;
  std::optional<std::string> last_daw;
};

// The whole check of a session: what it found, where its read of the ledger ended (none after a
// problem) and whether the problem lay in the ledger itself.
struct WholeCheck {
  CheckedProject checked;
  std::optional<LedgerTally> tally;
  bool ledger_fault = false;
};

// The whole check of `entry`, as registry::check_project makes it, reading the ledger one line at
// a time from where `from` ended (when it is the same file) and holding no more than a line of it.
// Runs on any thread.
WholeCheck check_whole(const core::RegistryEntry& entry, std::optional<LedgerTally> from);

// The check from the pointer and the ledger's end alone: exact for an intact history, except the
// DAW when the last entry names none (`known_daw`, the one known from an earlier whole read, is used
// then). None when the end of the ledger cannot tell (it does not read): the whole check decides.
std::optional<CheckedProject> check_end(const core::RegistryEntry& entry,
                                        const std::optional<std::string>& known_daw);

class ProjectCheckCache {
 public:
  // What registry::check_project says of `entry` now (as far as known: see above).
  const core::ProjectHealth& check(const core::RegistryEntry& entry) { return checked(entry).health; }
  // The same, with where a problem lies.
  const CheckedProject& checked(const core::RegistryEntry& entry);
  // Forgets every answer, so that each session is checked again when next shown.
  void invalidate();
  // How long an answer stands before its files are looked at again (zero: at every call).
  void look_again_after(std::chrono::nanoseconds gap) { look_again_after_ = gap; }
  // How many real checks were made so far (for tests of the cache itself).
  [[nodiscard]] std::uint64_t checks_made() const { return checks_made_; }

  // Reads whole ledgers on workers started by `jobs` from now on (none: at once, on the caller's
  // thread).
  void use_workers(JobLauncher* jobs) { jobs_ = jobs; }
  // Takes the answers of the workers that have finished and starts the reads waiting for one;
  // true when an answer changed what a list shows.
  bool take_answers();
  // Whether a whole read runs or waits.
  [[nodiscard]] bool reading() const;

 private:
  struct Slot {
    core::RegistryEntry entry;
    std::vector<std::filesystem::path> files;  // the files whose stamps tell a change
    std::vector<std::optional<FileStamp>> stamps;
    CheckedProject checked;
    std::chrono::steady_clock::time_point looked_at{};
    // The last whole check's answer and where its read ended.
    std::optional<CheckedProject> whole;
    std::optional<LedgerTally> tally;
    bool whole_ledger_fault = false;
    // A whole read in flight, and one due after it (the files changed meanwhile).
    std::optional<ops::Receiver<WholeCheck>> reading;
    bool due = false;
  };
  static std::vector<std::filesystem::path> files_of(const core::RegistryEntry& entry);
  static std::vector<std::optional<FileStamp>> stamps_of(const std::vector<std::filesystem::path>& files);
  void check_now(Slot& slot);
  void start_due();

  // Orders (work id, folder) keys, and finds one without copying the entry's strings.
  struct KeyOrder {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return std::pair<std::string_view, std::string_view>(a.first, a.second) <
             std::pair<std::string_view, std::string_view>(b.first, b.second);
    }
  };
  std::map<std::pair<std::string, std::string>, Slot, KeyOrder> slots_;  // by (work id, folder)
  std::uint64_t checks_made_ = 0;
  std::chrono::nanoseconds look_again_after_ = std::chrono::milliseconds(250);
  JobLauncher* jobs_ = nullptr;
};

}  // namespace tamsel::gui

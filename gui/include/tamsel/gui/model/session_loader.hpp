// Opening a session for its page away from the window's thread, and reading it again when its
// files change.
//
// A session's whole ledger is read and indexed on a worker thread, so that opening a long history
// never holds a frame up; the page keeps what it shows until the fresh read arrives. While the page
// is shown, the ledger, the manifest and the configuration are looked at (their stamps) every frame:
// a changed ledger is read again on a worker, a changed manifest or configuration (small files) at
// once, so that takes signed by the background watcher appear without any action of the user.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/file_stamp.hpp"
#include "tamsel/gui/model/session_history.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/session/history_check.hpp"

namespace tamsel::gui {

// The stamps of the files a session's page shows: the three central files and the folder's pointer.
struct SessionFiles {
  std::optional<FileStamp> ledger;
  std::optional<FileStamp> manifest;
  std::optional<FileStamp> config;
  std::optional<FileStamp> pointer;
  friend bool operator==(const SessionFiles&, const SessionFiles&) = default;
};

SessionFiles stamp_session(const core::ProjectPaths& paths);

// The gap between two history rows (the toolkit's item spacing, fixed in code).
inline constexpr float kHistoryRowGap = 8;

// Why a session did not open from its folder.
enum class OpenFailure {
  FolderMissing,      // the folder, or its pointer, is not there
  HistoryUnreadable,  // the folder and its pointer are there, but the history does not read
  AnotherSession,     // the pointer names a session other than the one the list names for the folder
};

// A problem the history check found in the shown session: held until a check of the session finds
// none, whatever operations report meanwhile.
struct HistoryProblem {
  std::string text;                 // "Problem found at save #{}: {}"
  std::string detail;               // the check's whole report
  std::optional<FileStamp> ledger;  // the ledger the check read; another one is checked again
  // The entries the check found sound, before the problem (none: it could not check).
  std::optional<std::uint64_t> verified;
  friend bool operator==(const HistoryProblem&, const HistoryProblem&) = default;
};

// One read of a session, as a worker hands it to the window.
struct LoadedSession {
  std::uint64_t generation = 0;
  std::string folder;
  bool quiet = false;         // a reread of the shown session because its files changed
  bool keep_outcome = false;  // asked for by an operation's result: its outcome stays
  // The session, or the text of the error opening it gave.
  std::optional<core::OpenedProject> project;
  std::string error;
  OpenFailure failure = OpenFailure::FolderMissing;  // when it did not open
  std::string failure_line;                          // the innermost cause of `error`
  HistoryIndex history;
  SessionFiles files;  // taken before the files were read
};

// Opens the session in `folder` as store::open_project does (same errors), but reads its ledger in
// chunks and hands each entry to `visit` in file order instead of keeping it: the project's
// `entries` stay empty, and no more than a chunk of the ledger is held at a time.
Result<core::OpenedProject> open_project_visiting(const std::string& folder,
                                                  const std::function<void(const core::LedgerEntry&)>& visit);

// Reads the ledger at `ledger` from its start to its end, handing its entries to `take` in chunks
// (store::scan_ledger), without blocking on a named pipe in its place; a missing ledger has no
// entries. Returns its torn tail, if any; errors as "failed to read {ledger}" with their cause.
Result<std::optional<core::TornTail>> scan_ledger_file(
    const std::filesystem::path& ledger, const std::function<void(std::vector<core::LedgerEntry>&)>& take);

// open_project_visiting building the page's index of the history, each chunk of the ledger indexed
// on `threads` cores (0: every core this process may use): the same index and errors on any number.
Result<std::pair<core::OpenedProject, HistoryIndex>> open_indexed(const std::string& folder,
                                                                  unsigned threads = 0);

// Reads the session in `folder` (stamps first, so that a change while reading is seen later) and
// indexes its history. Runs on any thread. With `work_id` (the session the list names for the
// folder), a folder whose pointer names another session is refused with the operations' words
// (ops::check_session_folder) and nothing of it is read.
LoadedSession read_session(std::string folder, std::uint64_t generation, bool quiet, bool keep_outcome,
                           const std::optional<std::string>& work_id = std::nullopt);

// What the page derives from the opened session, kept as long as it is shown.
struct PageCache {
  std::uint64_t generation = 0;  // different for every read put on show
  std::string folder;            // the folder `opened` was read for
  SessionFiles files;            // the stamps it was read under
  HistoryIndex history;
  ContributorsById contributors;
  // The header's "Signed by {}" and signer, made once per read of the manifest or check result.
  std::string signed_by;
  std::optional<std::string> signer;
  // Why the session did not open (with `opened` holding the error text).
  OpenFailure failure = OpenFailure::FolderMissing;
  std::string failure_line;
  std::optional<HistoryProblem> history_problem;
  // The watcher asked again while its answer disagrees with the session's saved mode.
  int watcher_repolls = 0;
  std::chrono::steady_clock::time_point last_watcher_poll = std::chrono::steady_clock::now();
};

// The history check of a session being opened, made on workers while its page reads it, for the
// check the opening starts once the page has opened: what it found, with the stamps of the ledger
// and the manifest taken before it read them.
struct EarlyCheckAnswer {
  std::optional<FileStamp> ledger;
  std::optional<FileStamp> manifest;
  std::optional<ops::VerifiedHistory> verified;  // none: the session did not open
};
struct EarlyCheck {
  std::string folder;
  std::shared_ptr<ops::Receiver<EarlyCheckAnswer>> rx;
  std::shared_ptr<std::atomic<bool>> unwanted;  // set: its worker stops verifying
};

// The read in flight, if any.
struct SessionLoading {
  std::optional<ops::Receiver<LoadedSession>> rx;
  std::uint64_t generation = 0;  // of the newest read asked for; older answers are dropped
  std::string folder;
  bool quiet = false;
  std::optional<EarlyCheck> early_check;
};

// The check of the session in `folder` (ops::check_history, the outcome recorded): with `early`, its
// report once it has answered, when the session's ledger and manifest are still as it read them;
// otherwise (or when it could not open the session) a check made now. Runs on a worker.
Result<core::ChainReport> check_history_after(const std::optional<EarlyCheck>& early,
                                              const std::string& folder);

}  // namespace tamsel::gui

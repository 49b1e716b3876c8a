#include "tamsel/gui/model/session_loader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/project_head.hpp"
#include "tamsel/ops/session/session_folder.hpp"

namespace tamsel::gui {

SessionFiles stamp_session(const core::ProjectPaths& paths) {
  return {stamp_of(paths.ledger_path), stamp_of(paths.manifest_path), stamp_of(paths.config_path),
          stamp_of(paths.pointer_path)};
}

LoadedSession read_session(std::string folder, std::uint64_t generation, bool quiet, bool keep_outcome,
                           const std::optional<std::string>& work_id) {
  LoadedSession loaded;
  loaded.generation = generation;
  loaded.quiet = quiet;
  loaded.keep_outcome = keep_outcome;
  const std::filesystem::path pointer_path = std::filesystem::path(folder) / ".tamsel";
  if (auto pointer = core::pointer::read_pointer(pointer_path)) {
    if (auto paths = core::store::project_paths(folder, pointer->work_id))
      loaded.files = stamp_session(*paths);
  }
  auto fail = [&](const Error& error, OpenFailure why) {
    loaded.error = error.chain();
    loaded.failure = why;
    loaded.failure_line = error.causes.empty() ? error.message : error.causes.back();
  };
  Status belongs = work_id ? ops::check_session_folder(folder, *work_id) : Status();
  if (!belongs.ok()) {
    fail(belongs.error(), OpenFailure::AnotherSession);
  } else if (auto opened = open_indexed(folder); !opened.ok()) {
    // The folder and its pointer are there: what does not read is the history they lead to.
    struct stat st {};
    const bool pointer_there = ::lstat(pointer_path.c_str(), &st) == 0;
    fail(opened.error(), pointer_there ? OpenFailure::HistoryUnreadable : OpenFailure::FolderMissing);
  } else if (work_id && opened->first.manifest.work_id != *work_id) {
    // The pointer was replaced while the session was being read.
    fail(Error(folder + ": " + ops::another_session_words(opened->first.manifest.work_id)),
         OpenFailure::AnotherSession);
  } else {
    loaded.history = std::move(opened->second);
    loaded.project = std::move(opened->first);
  }
  loaded.folder = std::move(folder);
  return loaded;
}

namespace {

// Opens the session in `folder` without its ledger's entries, handing them to `take` in chunks.
Result<core::OpenedProject> open_project_scanning(
    const std::string& folder, const std::function<void(std::vector<core::LedgerEntry>&)>& take) {
  TAMSEL_TRY_ASSIGN(head, core::store::open_project_head(folder));
  core::OpenedProject project{
      std::move(head.paths), std::move(head.manifest), std::move(head.config), {}, {}};
  TAMSEL_TRY_ASSIGN(torn_tail, scan_ledger_file(project.paths.ledger_path, take));
  project.torn_tail = std::move(torn_tail);
  return project;
}

}  // namespace

Result<core::OpenedProject> open_project_visiting(
    const std::string& folder, const std::function<void(const core::LedgerEntry&)>& visit) {
  return open_project_scanning(folder, [&](std::vector<core::LedgerEntry>& chunk) {
    for (const auto& e : chunk) visit(e);
  });
}

Result<std::optional<core::TornTail>> scan_ledger_file(
    const std::filesystem::path& ledger, const std::function<void(std::vector<core::LedgerEntry>&)>& take) {
  const auto failed = fmt::format("failed to read {}", core::display_path(ledger));
  // Only a regular file is read: a named pipe or a device in the ledger's place (a link to
  // /dev/zero) is refused before a byte of it is read, never waited on or read without end.
  auto opened = core::fsutil::open_regular_file(ledger, O_RDONLY);
  if (!opened.ok()) {
    // No ledger is a history without entries; any other failure to open it is one to read it.
    if (opened.error().source.os_code == ENOENT) return std::optional<core::TornTail>();
    return std::move(opened).context(failed).error();
  }
  auto scan = core::store::scan_ledger(opened->get(), ledger, take);
  if (!scan.ok()) return std::move(scan).context(failed).error();
  return std::move(scan->torn_tail);
}

Result<std::pair<core::OpenedProject, HistoryIndex>> open_indexed(const std::string& folder,
                                                                  unsigned threads) {
  // Each chunk of the ledger is indexed on every core as it comes.
  HistoryIndexer indexer(kHistoryRowGap, threads);
  TAMSEL_TRY_ASSIGN(project, open_project_scanning(
                                 folder, [&](std::vector<core::LedgerEntry>& chunk) { indexer.add(chunk); }));
  return std::pair(std::move(project), indexer.finish());
}

Result<core::ChainReport> check_history_after(const std::optional<EarlyCheck>& early,
                                              const std::string& folder) {
  if (early) {
    std::optional<EarlyCheckAnswer> answer;
    if (early->rx->recv_until(std::stop_token(), std::nullopt, answer) == ops::RecvStatus::Message &&
        answer->verified) {
      ops::VerifiedHistory& verified = *answer->verified;
      // What it read is what the check would read now.
      if (answer->ledger == stamp_of(verified.paths.ledger_path) &&
          answer->manifest == stamp_of(verified.paths.manifest_path)) {
        ops::record_verification(verified.config, verified.paths, verified.report);
        return std::move(verified.report);
      }
    }
  }
  return ops::check_history(folder);
}

}  // namespace tamsel::gui

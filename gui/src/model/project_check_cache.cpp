#include "tamsel/gui/model/project_check_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <variant>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using core::ProjectHealth;

// At most this many whole reads at once; the others wait their turn.
constexpr int kMostReads = 4;

ProjectHealth problem(std::string message) {
  return ProjectHealth{ProjectHealth::Problem{std::move(message)}};
}

// The steps of the check before the ledger: the pointer, the history it names and its folder. The
// history's paths, or the problem found (in the words of registry::check_project).
std::variant<core::ProjectPaths, ProjectHealth> history_of(const core::RegistryEntry& entry) {
  const fs::path folder(entry.project_path);
  if (!core::pointer::has_pointer(folder)) {
    return problem(
        "no .tamsel pointer file found at this path (folder moved, renamed, or de-init'd by hand)");
  }
  auto ptr = core::pointer::read_pointer(folder / ".tamsel");
  if (!ptr.ok()) return problem("pointer file unreadable: " + ptr.error().chain());
  if (ptr->work_id != entry.work_id) {
    return problem(
        fmt::format("the pointer at this path now links to a different project (work_id {}, expected {})",
                    ptr->work_id, entry.work_id));
  }
  auto paths = core::store::project_paths(folder, ptr->work_id);
  if (!paths.ok()) return problem("could not resolve central store location: " + paths.error().chain());
  struct stat st {};
  if (::stat(paths->history_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return problem(fmt::format("central store missing at {}", core::display_path(paths->history_dir)));
  }
  return std::move(paths).value();
}

// Where a problem lies: the folder is in place with a pointer file that is unreadable or names this
// session, so its history is what cannot be reached.
CheckedProject placed(const core::RegistryEntry& entry, ProjectHealth health) {
  CheckedProject c{std::move(health), false};
  if (c.health.healthy()) return c;
  const fs::path folder(entry.project_path);
  std::error_code ec;
  if (!fs::is_directory(folder, ec) || !core::pointer::has_pointer(folder)) return c;
  auto pointer = core::pointer::read_pointer(folder / ".tamsel");
  c.history_unreadable = !pointer.ok() || pointer->work_id == entry.work_id;
  return c;
}

std::uint64_t stored_bytes(const core::ProjectPaths& paths) {
  auto size = core::fsutil::directory_size(paths.objects_dir);
  return size.ok() ? *size : 0;
}

}  // namespace

std::string problem_label(const CheckedProject& checked) {
  return checked.history_unreadable ? "History unreadable" : "Folder moved";
}

WholeCheck check_whole(const core::RegistryEntry& entry, std::optional<LedgerTally> from) {
  auto history = history_of(entry);
  if (auto* found = std::get_if<ProjectHealth>(&history))
    return {placed(entry, std::move(*found)), {}, false};
  const core::ProjectPaths& paths = std::get<core::ProjectPaths>(history);

  // Goes on from the last read while the ledger is the same file and no shorter than what it read;
  // anything else (a new file, a shorter one, none) is read from its start.
  LedgerTally tally;
  struct stat st {};
  const bool exists = ::stat(paths.ledger_path.c_str(), &st) == 0;
  if (exists) {
    tally.device = static_cast<std::uint64_t>(st.st_dev);
    tally.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  if (exists && S_ISREG(st.st_mode) && from && from->device == tally.device && from->inode == tally.inode &&
      static_cast<std::uint64_t>(st.st_size) >= from->end.offset) {
    tally = std::move(*from);
  }
  // A folder, a pipe or a device in the ledger's place is refused by the reader before anything of
  // it is read.
  auto followed = core::store::follow_ledger(paths.ledger_path, tally.end,
                                             [&](core::LedgerEntry&& e, core::store::LedgerPlace) {
                                               ++tally.entries;
                                               tally.last_time = std::move(e.timestamp_local);
                                               if (e.daw_context && e.daw_context->daw_name) {
                                                 tally.last_daw = std::move(e.daw_context->daw_name);
                                               }
                                             });
  if (!followed.ok()) {
    return {placed(entry, problem("ledger unreadable: " + followed.error().to_error().chain())), {}, true};
  }
  tally.end = followed->end;

  ProjectHealth::Healthy h;
  h.stored_bytes = stored_bytes(paths);
  h.take_count = tally.entries;
  h.last_saved_at = tally.last_time;
  h.last_daw = tally.last_daw;
  return {CheckedProject{ProjectHealth{std::move(h)}, false}, std::move(tally), false};
}

std::optional<CheckedProject> check_end(const core::RegistryEntry& entry,
                                        const std::optional<std::string>& known_daw) {
  auto history = history_of(entry);
  if (auto* found = std::get_if<ProjectHealth>(&history)) return placed(entry, std::move(*found));
  const core::ProjectPaths& paths = std::get<core::ProjectPaths>(history);
  ProjectHealth::Healthy h;
  // Only a regular file: a named pipe or a device in the ledger's place must not hold the window
  // up, and is refused before anything of it is read.
  auto opened = core::fsutil::open_regular_file(paths.ledger_path, O_RDONLY);
  if (!opened.ok()) {
    // No ledger is a history without entries, as the whole reader has it.
    if (opened.error().source.os_code == ENOENT) return CheckedProject{ProjectHealth{std::move(h)}, false};
    return std::nullopt;
  }
  const core::UniqueFd fd = std::move(opened).value();
  auto end = core::store::read_ledger_end(fd.get(), paths.ledger_path);
  if (!end.ok() || end->unreadable) return std::nullopt;
  if (end->last) {
    // Positions count from zero, one per entry: the last one's tells how many there are.
    h.take_count = end->last->causal_position + 1;
    h.last_saved_at = std::move(end->last->timestamp_local);
    if (end->last->daw_context && end->last->daw_context->daw_name) {
      h.last_daw = std::move(end->last->daw_context->daw_name);
    } else {
      h.last_daw = known_daw;
    }
  }
  return CheckedProject{ProjectHealth{std::move(h)}, false};
}

std::vector<fs::path> ProjectCheckCache::files_of(const core::RegistryEntry& entry) {
  std::vector<fs::path> files{fs::path(entry.project_path) / ".tamsel"};
  // The ledger of the history the entry names: it lies inside the history folder, so a history
  // folder taken away changes its stamp too; a pointer that names another history changes the
  // pointer's. (The stored size the check also makes is not shown by the lists, so the content
  // store is not looked at.)
  if (auto paths = core::store::project_paths(entry.project_path, entry.work_id); paths.ok()) {
    files.push_back(paths->ledger_path);
  }
  return files;
}

std::vector<std::optional<FileStamp>> ProjectCheckCache::stamps_of(const std::vector<fs::path>& files) {
  std::vector<std::optional<FileStamp>> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(stamp_of(f));
  return out;
}

void ProjectCheckCache::invalidate() {
  for (auto& [key, slot] : slots_) slot.stamps.clear();
}

void ProjectCheckCache::check_now(Slot& slot) {
  if (jobs_ == nullptr) {
    WholeCheck whole = check_whole(slot.entry, std::move(slot.tally));
    slot.checked = whole.checked;
    slot.whole = std::move(whole.checked);
    slot.tally = std::move(whole.tally);
    slot.whole_ledger_fault = whole.ledger_fault;
    return;
  }
  // The end of the ledger now; the whole of it on a worker. A problem the whole read found in the
  // ledger stands until the next whole read, since the end cannot tell that it has gone.
  auto end = check_end(slot.entry, slot.tally ? slot.tally->last_daw : std::nullopt);
  if (slot.whole_ledger_fault && (!end || end->health.healthy())) {
    slot.checked = *slot.whole;
  } else if (end) {
    if (slot.whole && slot.whole->health.healthy() && end->health.healthy()) {
      // What only the whole read knows stays as it was.
      std::get<ProjectHealth::Healthy>(end->health.state).stored_bytes =
          slot.whole->health.as_healthy()->stored_bytes;
    }
    slot.checked = std::move(*end);
  } else {
    slot.checked = placed(slot.entry, problem("ledger unreadable: its last line does not read"));
  }
  slot.due = true;
  start_due();
}

void ProjectCheckCache::start_due() {
  if (jobs_ == nullptr) return;
  int running = 0;
  for (const auto& [key, slot] : slots_) running += slot.reading ? 1 : 0;
  for (auto& [key, slot] : slots_) {
    if (running >= kMostReads) return;
    if (!slot.due || slot.reading) continue;
    slot.due = false;
    auto [tx, rx] = ops::make_channel<WholeCheck>();
    slot.reading = std::move(rx);
    ++running;
    // Whatever happens, one answer: without a whole read, the answer from the end stands.
    // A read that cannot start drops its sender unused: take_answers sees the channel closed.
    (void)jobs_->launch(
        [tx = std::move(tx), entry = slot.entry, from = slot.tally, fallback = slot.checked]() {
          run_behind_the_window();
          try {
            tx.send(check_whole(entry, from));
          } catch (...) {
            tx.send(WholeCheck{fallback, std::nullopt, false});
          }
        });
  }
}

bool ProjectCheckCache::take_answers() {
  bool changed = false;
  for (auto& [key, slot] : slots_) {
    if (!slot.reading) continue;
    std::optional<WholeCheck> answer;
    const ops::RecvStatus status = slot.reading->recv_timeout(std::chrono::seconds(0), answer);
    if (status == ops::RecvStatus::Closed) {
      // The read never started (no thread could be made): the answer from the end stands until the
      // files change again.
      slot.reading.reset();
      continue;
    }
    if (!answer) continue;
    slot.reading.reset();
    slot.whole = answer->checked;
    slot.tally = std::move(answer->tally);
    slot.whole_ledger_fault = answer->ledger_fault;
    // A read started before the files changed again is followed by another one; until it answers,
    // what the end of the ledger said stands, unless this read found the ledger at fault.
    if (slot.due && !answer->ledger_fault) continue;
    if (slot.checked != answer->checked) changed = true;
    slot.checked = std::move(answer->checked);
  }
  start_due();
  return changed;
}

bool ProjectCheckCache::reading() const {
  for (const auto& [key, slot] : slots_) {
    if (slot.reading || slot.due) return true;
  }
  return false;
}

const CheckedProject& ProjectCheckCache::checked(const core::RegistryEntry& entry) {
  const std::pair<std::string_view, std::string_view> key(entry.work_id, entry.project_path);
  auto it = slots_.find(key);
  if (it == slots_.end()) {
    Slot slot;
    slot.entry = entry;
    slot.files = files_of(entry);
    it = slots_.emplace(std::pair(entry.work_id, entry.project_path), std::move(slot)).first;
  }
  Slot& slot = it->second;
  const auto now = std::chrono::steady_clock::now();
  if (!slot.stamps.empty() && now - slot.looked_at < look_again_after_) return slot.checked;
  slot.looked_at = now;
  // The stamps before the check: a change while checking is seen the next time.
  auto stamps = stamps_of(slot.files);
  if (slot.stamps.empty() || slot.stamps != stamps) {
    slot.stamps = std::move(stamps);
    check_now(slot);
    ++checks_made_;
  }
  return slot.checked;
}

}  // namespace tamsel::gui

/*
 * Tells for each registered project whether it is in place and its history can be reached, and
 * remembers the answer. A call to check takes the stamps of the pointer, history folder, ledger
 * and objects folder at most once per kLookAgainAfter, and repeats the costly check_now only when
 * one of them differs from the remembered stamp.
 */
#include "tamsel/gui/model/project_checks.hpp"

#include <filesystem>

#include "tamsel/core/pointer.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;

CheckedProject check_now(const core::RegistryEntry& entry) {
  CheckedProject c{core::registry::check_project(entry), false};
  if (c.health.healthy()) return c;
  const fs::path folder(entry.project_path);
  std::error_code ec;
  // A missing folder or pointer leaves history_unreadable false, which problem_label words as
  // "Folder moved".
  if (!fs::is_directory(folder, ec) || !core::pointer::has_pointer(folder)) return c;
  auto pointer = core::pointer::read_pointer(folder / ".tamsel");
  // A pointer naming another project also counts as a moved folder.
  c.history_unreadable = !pointer.ok() || pointer->work_id == entry.work_id;
  return c;
}

}  // namespace

std::string problem_label(const CheckedProject& checked) {
  return checked.history_unreadable ? "History unreadable" : "Folder moved";
}

ProjectCheckCache::Files ProjectCheckCache::files_of(const core::RegistryEntry& entry) {
  Files f;
  const fs::path folder(entry.project_path);
  f.pointer = folder / ".tamsel";
  // The history the entry names; a pointer that names another one changes the pointer's stamp.
  if (auto paths = core::store::project_paths(folder, entry.work_id); paths.ok()) {
    f.history = paths->history_dir;
    f.ledger = paths->ledger_path;
    f.objects = paths->objects_dir;
  }
  return f;
}

ProjectCheckCache::Stamp ProjectCheckCache::stamp_of(const Files& files) {
  return {file_stamp(files.pointer), file_stamp(files.history), file_stamp(files.ledger),
          file_stamp(files.objects)};
}

const CheckedProject& ProjectCheckCache::check(const core::RegistryEntry& entry) {
  // The zero byte cannot occur in a path, so "/a" with id "bc" and "/ab" with id "c" get different
  // keys.
  std::string key = entry.project_path;
  key.push_back('\0');
  key += entry.work_id;
  const auto now = std::chrono::steady_clock::now();
  auto it = cached_.find(key);
  if (it == cached_.end()) {
    Files files = files_of(entry);
    // The stamp before the check: a change while checking is seen the next time.
    const Stamp stamp = stamp_of(files);
    Cached fresh{std::move(files), stamp, check_now(entry), now};
    return cached_.emplace(std::move(key), std::move(fresh)).first->second.checked;
  }
  Cached& c = it->second;
  if (now - c.looked_at < kLookAgainAfter) return c.checked;
  // Set even when the stamps turn out equal, so the waiting time starts again with each look at
  // the disk.
  c.looked_at = now;
  Stamp stamp = stamp_of(c.files);
  if (stamp == c.stamp) return c.checked;
  c.stamp = stamp;
  c.checked = check_now(entry);
  return c.checked;
}

}  // namespace tamsel::gui

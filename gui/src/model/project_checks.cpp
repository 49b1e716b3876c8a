#include "tamsel/gui/model/project_checks.hpp"

#include <sys/stat.h>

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
  if (!fs::is_directory(folder, ec) || !core::pointer::has_pointer(folder)) return c;
  auto pointer = core::pointer::read_pointer(folder / ".tamsel");
  c.history_unreadable = !pointer.ok() || pointer->work_id == entry.work_id;
  return c;
}

}  // namespace

std::string problem_label(const CheckedProject& checked) {
  return checked.history_unreadable ? "History unreadable" : "Folder moved";
}

ProjectCheckCache::Stamp ProjectCheckCache::stamp_of(const core::RegistryEntry& entry) {
  auto file = [](const fs::path& path) {
    FileStamp s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    s = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_size,
         st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
         st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
    return s;
  };
  Stamp s;
  const fs::path folder(entry.project_path);
  s.pointer = file(folder / ".tamsel");
  // The history the entry names; a pointer that names another one changes the pointer's stamp.
  if (auto paths = core::store::project_paths(folder, entry.work_id); paths.ok()) {
    s.history = file(paths->history_dir);
    s.ledger = file(paths->ledger_path);
    s.objects = file(paths->objects_dir);
  }
  return s;
}

const CheckedProject& ProjectCheckCache::check(const core::RegistryEntry& entry) {
  std::string key = entry.project_path;
  key.push_back('\0');
  key += entry.work_id;
  const Stamp now = stamp_of(entry);
  auto it = cached_.find(key);
  if (it != cached_.end() && it->second.stamp == now) return it->second.checked;
  Cached fresh{now, check_now(entry)};
  if (it == cached_.end()) return cached_.emplace(std::move(key), std::move(fresh)).first->second.checked;
  it->second = std::move(fresh);
  return it->second.checked;
}

}  // namespace tamsel::gui

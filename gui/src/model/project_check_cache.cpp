#include "tamsel/gui/model/project_check_cache.hpp"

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

std::vector<FileStamp> ProjectCheckCache::stamps_of(const core::RegistryEntry& entry) {
  std::vector<fs::path> files{fs::path(entry.project_path) / ".tamsel"};
  // The history the entry names; a pointer that names another one changes the pointer's stamp.
  if (auto paths = core::store::project_paths(entry.project_path, entry.work_id); paths.ok()) {
    files.push_back(paths->history_dir);
    files.push_back(paths->ledger_path);
    files.push_back(paths->objects_dir);
  }
  std::vector<FileStamp> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(file_stamp(f));
  return out;
}

const CheckedProject& ProjectCheckCache::checked(const core::RegistryEntry& entry) {
  // The stamps before the check: a change while checking is seen the next time.
  auto stamps = stamps_of(entry);
  auto [it, inserted] = slots_.try_emplace({entry.work_id, entry.project_path});
  Slot& slot = it->second;
  if (inserted || slot.stamps != stamps) {
    slot.checked = check_now(entry);
    slot.stamps = std::move(stamps);
    ++checks_made_;
  }
  return slot.checked;
}

}  // namespace tamsel::gui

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

const CheckedProject& ProjectCheckCache::checked(const core::RegistryEntry& entry) {
  const std::pair<std::string_view, std::string_view> key(entry.work_id, entry.project_path);
  auto it = slots_.find(key);
  if (it == slots_.end()) {
    it = slots_.emplace(std::pair(entry.work_id, entry.project_path), Slot{files_of(entry), {}, {}}).first;
  }
  Slot& slot = it->second;
  const auto now = std::chrono::steady_clock::now();
  if (!slot.stamps.empty() && now - slot.looked_at < look_again_after_) return slot.checked;
  slot.looked_at = now;
  // The stamps before the check: a change while checking is seen the next time.
  auto stamps = stamps_of(slot.files);
  if (slot.stamps.empty() || slot.stamps != stamps) {
    slot.checked = check_now(entry);
    slot.stamps = std::move(stamps);
    ++checks_made_;
  }
  return slot.checked;
}

}  // namespace tamsel::gui

#include "tamsel/gui/model/project_check_cache.hpp"

#include <sys/stat.h>

#include "tamsel/core/store.hpp"

namespace tamsel::gui {
namespace {

std::int64_t nanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

}  // namespace

std::vector<ProjectCheckCache::FileStamp> ProjectCheckCache::stamps_of(const core::RegistryEntry& entry) {
  std::vector<std::filesystem::path> files{std::filesystem::path(entry.project_path) / ".tamsel"};
  if (auto paths = core::store::project_paths(entry.project_path, entry.work_id); paths.ok()) {
    files.push_back(paths->history_dir);
    files.push_back(paths->ledger_path);
    files.push_back(paths->objects_dir);
  }
  std::vector<FileStamp> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    struct stat st {};
    FileStamp s;
    if (::stat(f.c_str(), &st) == 0) {
      s = {true,
           static_cast<std::uint64_t>(st.st_dev),
           static_cast<std::uint64_t>(st.st_ino),
           st.st_size,
           nanos(st.st_mtim),
           nanos(st.st_ctim)};
    }
    out.push_back(s);
  }
  return out;
}

const core::ProjectHealth& ProjectCheckCache::check(const core::RegistryEntry& entry) {
  auto stamps = stamps_of(entry);
  auto [it, inserted] = slots_.try_emplace({entry.work_id, entry.project_path});
  Slot& slot = it->second;
  if (inserted || slot.stamps != stamps) {
    slot.health = core::registry::check_project(entry);
    slot.stamps = std::move(stamps);
    ++checks_made_;
  }
  return slot.health;
}

}  // namespace tamsel::gui

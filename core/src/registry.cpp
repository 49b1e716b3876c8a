#include "tamsel/core/registry.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"

namespace tamsel::core {

namespace {

constexpr auto kEntryFields = json::record_table<RegistryEntry>(
    "RegistryEntry", 4, json::field<&RegistryEntry::work_id>("work_id"),
    json::field<&RegistryEntry::project_path>("project_path"), json::field<&RegistryEntry::title>("title"),
    json::field<&RegistryEntry::registered_at>("registered_at"));

constexpr auto kRegistryFields =
    json::record_table<Registry>("Registry", 2, json::field<&Registry::schema_version>("schema_version"),
                                 json::field<&Registry::projects>("projects"));

}  // namespace

void RegistryEntry::write_json(json::Writer& w) const {
  kEntryFields.write(w, *this);
}

bool RegistryEntry::read_json(json::Reader& r, RegistryEntry& out) {
  return kEntryFields.read(r, out);
}

void Registry::write_json(json::Writer& w) const {
  kRegistryFields.write(w, *this);
}

bool Registry::read_json(json::Reader& r, Registry& out) {
  return kRegistryFields.read(r, out);
}

std::string Registry::serialize() const {
  return json::write_text(*this, json::Style::Pretty);
}

Result<Registry> Registry::deserialize(std::string_view text) {
  return json::read_whole<Registry>(text, read_json);
}

namespace registry {

Result<std::filesystem::path> registry_path() {
  TAMSEL_TRY_ASSIGN(root, store::store_root());
  return root / "registry.json";
}

CoreResult<Registry> read_registry(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Registry::new_registry();
    return CoreError::io_errno(path, errno);
  }
  auto text = fsutil::read_text_file(path, fsutil::kRecordFileLimit);
  if (!text.ok()) return std::move(text).error();
  auto registry = Registry::deserialize(*text);
  if (!registry.ok()) return CoreError::malformed_registry(path, registry.error().message);
  return std::move(*registry);
}

CoreStatus write_registry(const std::filesystem::path& path, const Registry& registry) {
  return fsutil::replace_file(path, registry.serialize(), fsutil::kPrivateFileMode);
}

Result<std::vector<RegistryEntry>> load_entries() {
  TAMSEL_TRY_ASSIGN(path, registry_path());
  auto registry = read_registry(path);
  if (!registry.ok())
    return std::move(registry).context(fmt::format("failed to load {}", display_path(path))).error();
  return std::move(registry->projects);
}

Status update(const std::function<Status(Registry&)>& change) {
  TAMSEL_TRY_ASSIGN(path, registry_path());
  auto lock = fsutil::acquire_lock_file(path);
  if (!lock.ok()) return std::move(lock).context("failed to acquire the registry lock").error();
  auto registry = read_registry(path);
  if (!registry.ok())
    return std::move(registry).context(fmt::format("failed to load {}", display_path(path))).error();
  TAMSEL_TRY(change(*registry));
  if (auto w = write_registry(path, *registry); !w.ok()) {
    return std::move(w).context(fmt::format("failed to write {}", display_path(path))).error();
  }
  return {};
}

Status add_project(std::string_view work_id, std::string_view project_path, std::optional<std::string> title,
                   const Clock& clock) {
  return update([&](Registry& r) -> Status {
    r.projects.push_back(RegistryEntry{std::string(work_id), std::string(project_path), std::move(title),
                                       timestamp::format_rfc3339(clock.now())});
    return {};
  });
}

Status remove_project(std::string_view work_id) {
  return update([&](Registry& r) -> Status {
    std::erase_if(r.projects, [&](const RegistryEntry& e) { return e.work_id == work_id; });
    return {};
  });
}

ProjectHealth check_project(const RegistryEntry& entry) {
  auto problem = [](std::string message) {
    return ProjectHealth{ProjectHealth::Problem{std::move(message)}};
  };
  const std::filesystem::path folder(entry.project_path);
  if (!pointer::has_pointer(folder)) {
    return problem(
        "no .tamsel pointer file found at this path (folder moved, renamed, or de-init'd by hand)");
  }
  auto ptr = pointer::read_pointer(folder / ".tamsel");
  if (!ptr.ok()) return problem("pointer file unreadable: " + ptr.error().chain());
  if (ptr->work_id != entry.work_id) {
    return problem(
        fmt::format("the pointer at this path now links to a different project (work_id {}, expected {})",
                    ptr->work_id, entry.work_id));
  }
  auto paths = store::project_paths(folder, ptr->work_id);
  if (!paths.ok()) return problem("could not resolve central store location: " + paths.error().chain());
  struct stat st {};
  if (::stat(paths->history_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return problem(fmt::format("central store missing at {}", display_path(paths->history_dir)));
  }
  // A history that exists but cannot be read is a problem, not a project without takes.
  auto ledger = store::read_ledger(paths->ledger_path);
  if (!ledger.ok()) return problem("ledger unreadable: " + ledger.error().to_error().chain());

  ProjectHealth::Healthy h;
  auto size = fsutil::directory_size(paths->objects_dir);
  h.stored_bytes = size.ok() ? *size : 0;
  h.take_count = ledger->entries.size();
  if (!ledger->entries.empty()) h.last_saved_at = ledger->entries.back().timestamp_local;
  for (auto it = ledger->entries.rbegin(); it != ledger->entries.rend(); ++it) {
    if (it->daw_context && it->daw_context->daw_name) {
      h.last_daw = it->daw_context->daw_name;
      break;
    }
  }
  return ProjectHealth{std::move(h)};
}

}  // namespace registry
}  // namespace tamsel::core

/*
 * Keeps the list of known projects in one JSON file under the store root and checks whether a
 * listed project is still intact. Changes go through update, which locks, reads, applies a
 * callback and writes back; load_entries reads without the lock. Parsing has two routes: a large
 * text is cut at object boundaries and its entries are parsed on several threads, and when that
 * route gives up, the plain reader handles the whole text. check_project compares an entry with
 * the folder's pointer, the history directory and the ledger.
 */
#include "tamsel/core/registry.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

namespace {

// Below this size a registry is read on one thread.
constexpr std::size_t kChunkedFrom = 1 << 20;

bool only_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Where the root object's one list holds its objects: the list's brackets, and where each object in
// it begins and ends. None when the text is not of that shape (another list at the root, something
// else than objects in it, separators other than one comma): the caller reads it whole.
struct ListShape {
  std::size_t open = 0;
  std::size_t close = 0;
  std::vector<std::pair<std::size_t, std::size_t>> objects;  // '{' .. '}' inclusive
};

// Tracks only strings and bracket depth, and leaves the check of the JSON itself to the reader.
// Depth 1 is inside the root, depth 2 inside its list. For {"projects":[{"a":1},{"b":2}]} it finds
// open 12, close 28 and the objects 13..19 and 21..27. An empty list gives none.
std::optional<ListShape> list_shape(std::string_view text) {
  ListShape shape;
  bool found = false;
  bool in_string = false;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Brackets and commas inside strings must not count. A backslash skips the next character, so
    // an escaped quote does not end the string.
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        if (depth == 1 && c == '[') {
          // A second list directly under the root would leave it open which one holds the entries.
          if (found) return std::nullopt;
          found = true;
          shape.open = i;
        } else if (depth == 2 && found && shape.close == 0) {
          if (c != '{') return std::nullopt;
          shape.objects.emplace_back(i, 0);
        }
        ++depth;
        break;
      case '}':
      case ']':
        --depth;
        if (depth < 0) return std::nullopt;
        // The depth is already lowered here: the list's own bracket brings it back to 1, the end
        // of one of its objects to 2.
        if (depth == 1 && c == ']' && found && shape.close == 0) shape.close = i;
        if (depth == 2 && found && shape.close == 0) {
          if (c != '}' || shape.objects.empty()) return std::nullopt;
          shape.objects.back().second = i;
        }
        break;
      default:
        break;
    }
  }
  if (!found || shape.close == 0 || shape.objects.empty()) return std::nullopt;
  // Between the objects: blanks and exactly one comma.
  std::size_t after = shape.open + 1;
  // The scan above ignores stray characters between objects, such as a bare number, so the gaps
  // are checked here. The first gap must be blank, and each later one needs a single comma with
  // blanks around it.
  for (std::size_t k = 0; k < shape.objects.size(); ++k) {
    const auto [begin, end] = shape.objects[k];
    if (end == 0) return std::nullopt;
    std::string_view gap = text.substr(after, begin - after);
    if (k > 0) {
      const auto comma = gap.find(',');
      if (comma == std::string_view::npos) return std::nullopt;
      if (!only_space(gap.substr(0, comma))) return std::nullopt;
      gap.remove_prefix(comma + 1);
    }
    if (!only_space(gap)) return std::nullopt;
    after = end + 1;
  }
  // A comma after the last object fails this check.
  if (!only_space(text.substr(after, shape.close - after))) return std::nullopt;
  return shape;
}

// The registry read in chunks; none when it could not be (the caller reads it whole).
std::optional<Registry> read_in_chunks(std::string_view text, unsigned threads) {
  const auto shape = list_shape(text);
  if (!shape) return std::nullopt;
  // The root without the list's entries, then the entries in `threads` runs of whole objects.
  std::string root;
  root.reserve(text.size() - (shape->close - shape->open) + 1);
  root.append(text.substr(0, shape->open + 1));
  root.append(text.substr(shape->close));
  // The text up to and including the opening bracket, joined to the text from the closing one on,
  // is a registry with an empty list. Reading it checks the other fields as usual.
  auto registry = json::read_whole<Registry>(root, Registry::read_json);
  if (!registry.ok() || !registry->projects.empty()) return std::nullopt;

  const std::size_t count = shape->objects.size();
  // There are never more runs than objects, so each run holds at least one and the last index
  // below cannot fall under the first. Ten objects in 4 runs split at 0, 2, 5, 7 and 10.
  const std::size_t runs = std::min<std::size_t>(std::max(threads, 1u), count);
  std::vector<std::optional<std::vector<RegistryEntry>>> chunks(runs);
  auto read_run = [&](std::size_t run) {
    const std::size_t first = count * run / runs;
    const std::size_t last = count * (run + 1) / runs - 1;
    std::string list = "[";
    // The slice goes from the first object's opening brace to the last one's closing brace, commas
    // between them included, so adding the two brackets makes it a complete JSON list.
    list.append(text.substr(shape->objects[first].first,
                            shape->objects[last].second + 1 - shape->objects[first].first));
    list.push_back(']');
    auto read =
        json::read_whole<std::vector<RegistryEntry>>(list, json::Codec<std::vector<RegistryEntry>>::read);
    // Each run writes only its own slot, so no lock is needed. A slot left empty marks a run that
    // failed to parse.
    if (read.ok()) chunks[run] = std::move(*read);
  };
  try {
    // The jthreads join at the end of this block, also when starting one of them throws, so the
    // slots are complete and unshared before they are read below.
    std::vector<std::jthread> workers;
    for (std::size_t run = 1; run < runs; ++run) workers.emplace_back(read_run, run);
    read_run(0);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  registry->projects.reserve(count);
  // Slots are joined in run order, which keeps the entries in file order. One failed run drops the
  // whole attempt, and the error then comes from the plain reader, which sees the full text.
  for (auto& chunk : chunks) {
    if (!chunk) return std::nullopt;
    std::move(chunk->begin(), chunk->end(), std::back_inserter(registry->projects));
  }
  return std::move(*registry);
}

}  // namespace

// hardware_concurrency may return 0; like 1, that selects the plain reader.
Result<Registry> Registry::deserialize(std::string_view text) {
  return deserialize_on_threads(text, text.size() < kChunkedFrom ? 1 : std::thread::hardware_concurrency());
}

Result<Registry> Registry::deserialize_on_threads(std::string_view text, unsigned threads) {
  if (threads > 1) {
    if (auto read = read_in_chunks(text, threads)) return std::move(*read);
  }
  return json::read_whole<Registry>(text, read_json);
}

namespace registry {

Result<std::filesystem::path> registry_path() {
  TAMSEL_TRY_ASSIGN(root, store::store_root());
  return root / "registry.json";
}

// A file that does not exist gives a new registry, so the first update needs no setup step. Other
// stat failures, and text that does not parse, are errors; treating them as a new registry would
// let the next update overwrite the existing entries.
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

// The lock is taken before the read and held in a local until the function returns. If it came
// after the read, two updates could start from the same contents and the later write would lose
// the other's change. When change returns an error, nothing is written.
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

// Does not look for an existing entry: adding the same work id twice leaves two entries. The title
// may be moved out of the capture because update calls the callback at most once.
Status add_project(std::string_view work_id, std::string_view project_path, std::optional<std::string> title,
                   const Clock& clock) {
  return update([&](Registry& r) -> Status {
    r.projects.push_back(RegistryEntry{std::string(work_id), std::string(project_path), std::move(title),
                                       timestamp::format_rfc3339(clock.now())});
    return {};
  });
}

// Removes each entry with this id. An id that is not listed is no error, and the file is still
// rewritten.
Status remove_project(std::string_view work_id) {
  return update([&](Registry& r) -> Status {
    std::erase_if(r.projects, [&](const RegistryEntry& e) { return e.work_id == work_id; });
    return {};
  });
}

// Stops at the first problem, since each step needs the one before it: the pointer gives the id,
// the id gives the paths, and the paths lead to the ledger. Problems are returned as values, not
// as errors.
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
  // A size that cannot be determined is reported as 0 and does not make the project unhealthy.
  h.stored_bytes = size.ok() ? *size : 0;
  h.take_count = ledger->entries.size();
  if (!ledger->entries.empty()) h.last_saved_at = ledger->entries.back().timestamp_local;
  // Walks back from the newest entry to the first that names a DAW, so last_daw can come from an
  // older take than last_saved_at.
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

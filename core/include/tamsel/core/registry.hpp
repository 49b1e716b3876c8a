// The central list of registered projects (`registry.json` in the store root): the records and
// their file text. Reading and writing the file under its lock belong to the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/json.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::core {

struct RegistryEntry {
  std::string work_id;
  std::string project_path;
  std::optional<std::string> title;
  std::string registered_at;

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, RegistryEntry& out);
  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

struct Registry {
  std::string schema_version;  // "0.1" for a registry made because none existed; carried, never compared
  std::vector<RegistryEntry> projects;

  // The registry used when no file exists: version "0.1", no projects.
  static Registry new_registry() { return Registry{"0.1", {}}; }

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, Registry& out);
  // The file text: pretty, two-space indentation, no final newline.
  [[nodiscard]] std::string serialize() const;
  // Reads a whole registry text; a refusal's message is the reader's fault text.
  // A large text's sessions are read on every core (see `deserialize_on_threads`).
  static Result<Registry> deserialize(std::string_view text);
  // The same reading with the sessions' list cut into chunks at its entries, read on up to `threads`
  // threads. Whatever it cannot cut cleanly, and any refusal, is read again on one thread, so the
  // result and every refusal's text equal `deserialize`'s.
  static Result<Registry> deserialize_on_threads(std::string_view text, unsigned threads);

  friend bool operator==(const Registry&, const Registry&) = default;
};

// The health of one registered project as the session lists show it.
struct ProjectHealth {
  struct Healthy {
    std::optional<std::string> last_saved_at;  // time of the last ledger entry
    std::optional<std::string> last_daw;       // DAW of the newest entry that names one
    std::uint64_t take_count = 0;              // ledger entries (a torn last line not counted)
    std::uint64_t stored_bytes = 0;            // size of the objects folder
    friend bool operator==(const Healthy&, const Healthy&) = default;
  };
  struct Problem {
    std::string message;
    friend bool operator==(const Problem&, const Problem&) = default;
  };
  std::variant<Healthy, Problem> state;

  [[nodiscard]] bool healthy() const { return state.index() == 0; }
  [[nodiscard]] const Healthy* as_healthy() const { return std::get_if<Healthy>(&state); }
  [[nodiscard]] const Problem* as_problem() const { return std::get_if<Problem>(&state); }
};

namespace registry {

// The store root joined with "registry.json".
[[nodiscard]] Result<std::filesystem::path> registry_path();

// Reads the registry file. Only a file that does not exist gives the new, empty registry; a file
// that exists but cannot be examined or read is Io, one that does not parse MalformedRegistry, so
// that no writer ever replaces a registry it could not read.
[[nodiscard]] CoreResult<Registry> read_registry(const std::filesystem::path& path);

// Writes the registry whole (temporary file, flush, rename). Io on failure.
[[nodiscard]] CoreStatus write_registry(const std::filesystem::path& path, const Registry& registry);

// The registered projects in file order, read without the lock. Errors: the store root's, or
// "failed to load {}".
[[nodiscard]] Result<std::vector<RegistryEntry>> load_entries();

// Read-modify-write of the registry under the registry lock, for every change of the file: lets
// `change` edit the registry as it is now (a failure of `change` writes nothing) and writes it
// whole. Errors: "failed to acquire the registry lock", "failed to load {}", "failed to write {}".
[[nodiscard]] Status update(const std::function<Status(Registry&)>& change);

// Appends an entry registered at the time `clock` shows (a work id already listed gives a second
// entry).
[[nodiscard]] Status add_project(std::string_view work_id, std::string_view project_path,
                                 std::optional<std::string> title, const Clock& clock = system_clock());

// Drops every entry of `work_id` and writes the file back, also when none matched.
[[nodiscard]] Status remove_project(std::string_view work_id);

// Whether a registered folder still leads to an intact history. Never fails.
[[nodiscard]] ProjectHealth check_project(const RegistryEntry& entry);

}  // namespace registry
}  // namespace tamsel::core

// The central list of registered projects (`registry.json` in the store root): the records and
// their file text. Reading and writing the file under its lock belong to the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  static Result<Registry> deserialize(std::string_view text);

  friend bool operator==(const Registry&, const Registry&) = default;
};

}  // namespace tamsel::core

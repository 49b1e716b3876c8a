// A store of many small sessions for the desktop application's benchmarks, written with the store's
// own writers. The entries are not signed: the lists and the start read them, nothing verifies them.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tamsel/core/config.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::bench {

struct StudioShape {
  int sessions = 0;
  int takes = 0;
  // The saved copies each session holds; its takes name them in turn. None: every take names one
  // copy that is not in the store.
  int copies = 0;
  // The name of session `s` (its folder and title).
  std::function<std::string(int)> name = [](int s) { return fmt::format("Session {}", s); };
};

// Makes `home` the store (TAMSEL_HOME) and writes its sessions under `music`, each with a project
// file, and the registry that lists them.
inline void write_studio(const std::filesystem::path& home, const std::filesystem::path& music,
                         const StudioShape& shape) {
  namespace fs = std::filesystem;
  ::setenv("TAMSEL_HOME", home.c_str(), 1);
  fs::create_directories(home);
  auto copy_name = [&](int t) {
    return shape.copies > 0 ? std::string(60, 'a') + std::to_string(1000 + t % shape.copies)
                            : std::string(64, 'a');
  };
  core::Registry reg = core::Registry::new_registry();
  for (int s = 0; s < shape.sessions; ++s) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", s);
    const std::string name = shape.name(s);
    const fs::path folder = music / name;
    fs::create_directories(folder);
    std::ofstream(folder / "song.rpp") << "<REAPER_PROJECT>";
    (void)core::pointer::write_pointer(folder / ".tamsel", id);
    auto paths = core::store::project_paths(folder, id).value();
    fs::create_directories(paths.objects_dir);
    core::WorkManifest m;
    m.schema_version = "0.2";
    m.work_id = id;
    m.title = name;
    m.created_at = "2026-01-01T10:00:00+00:00";
    core::Contributor c;
    c.contributor_id = "c";
    c.display_name = "Ada";
    c.key_created_at = "2026-01-01T10:00:00+00:00";
    m.contributors.push_back(c);
    (void)core::store::write_manifest(paths.manifest_path, m);
    (void)core::ProjectConfig::default_config().write_file(paths.config_path);
    std::ofstream ledger(paths.ledger_path);
    for (int t = 0; t < shape.takes; ++t) {
      core::LedgerEntry e;
      e.entry_id = std::to_string(t);
      e.contributor_id = "c";
      e.causal_position = static_cast<std::uint64_t>(t);
      e.timestamp_local = "2026-06-10T10:00:00+00:00";
      e.event_type = core::EventType::ManualCheckpoint;
      core::ContentReference ref;
      ref.content_type = core::ContentType::DawSession;
      ref.sha256_hash = copy_name(t);
      ref.byte_size = 1000;
      ref.storage.location = "blob_store";
      e.content_refs.push_back(ref);
      ledger << e.serialize() << '\n';
    }
    for (int o = 0; o < shape.copies; ++o) std::ofstream(paths.objects_dir / copy_name(o)) << "x";
    reg.projects.push_back({id, folder.string(), m.title, "2026-01-01T10:00:00+00:00"});
  }
  (void)core::registry::write_registry(home / "registry.json", reg);
}

}  // namespace tamsel::bench

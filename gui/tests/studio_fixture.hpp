// Test helper: a central store written file by file with the store's own writers, so that a test
// chooses every time in it (registration, takes, checks, key backups, file changes): session folders
// with a DAW project file, their manifest, configuration, ledger and saved copies, and the registry.
// The entries carry no valid signature; nothing that reads them here verifies one.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/core/config.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/testing/pack_fixture.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui::testing {

namespace fs = std::filesystem;

struct StudioSession {
  fs::path folder;
  std::string work_id;
  core::ProjectPaths paths;
};

// Sets a file's modification time to the instant `t`, to the nanosecond.
inline void set_mtime(const fs::path& file, const core::timestamp::Instant& t) {
  const struct timespec times[2] = {{t.seconds, static_cast<long>(t.nanos)},
                                    {t.seconds, static_cast<long>(t.nanos)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

inline core::timestamp::Instant at(std::string_view rfc3339) {
  auto t = core::timestamp::parse_rfc3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(core::timestamp::Instant{});
}

class Studio {
 public:
  // Sessions go into `music` (which must exist); the store is the one TAMSEL_HOME names.
  explicit Studio(fs::path music) : music_(std::move(music)) {}

  // A session folder `name` holding `project_file` (last changed long ago), with a history of its
  // own crediting Ada with a key made at `key_created_at`, the default configuration and an empty
  // ledger; registered at `registered_at` under `title`.
  StudioSession add(const std::string& name, const std::string& registered_at,
                    std::optional<std::string> title = std::nullopt,
                    const std::string& project_file = "song.rpp",
                    const std::string& key_created_at = "2026-01-01T10:00:00+00:00") {
    StudioSession s;
    s.folder = music_ / name;
    s.work_id = tamsel::testing::random_uuid();
    fs::create_directories(s.folder);
    if (!project_file.empty()) {
      tamsel::testing::write_file(s.folder / project_file, "<REAPER_PROJECT>");
      set_mtime(s.folder / project_file, at("2020-01-01T00:00:00Z"));
    }
    EXPECT_TRUE(core::pointer::write_pointer(s.folder / ".tamsel", s.work_id).ok());
    auto paths = core::store::project_paths(s.folder, s.work_id);
    EXPECT_TRUE(paths.ok());
    s.paths = *paths;
    fs::create_directories(s.paths.objects_dir);
    core::WorkManifest m;
    m.schema_version = "0.2";
    m.work_id = s.work_id;
    m.title = title;
    m.created_at = registered_at;
    core::Contributor c;
    c.contributor_id = tamsel::testing::random_uuid();
    c.display_name = "Ada";
    c.public_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    c.key_created_at = key_created_at;
    m.contributors.push_back(c);
    EXPECT_TRUE(core::store::write_manifest(s.paths.manifest_path, m).ok());
    EXPECT_TRUE(core::ProjectConfig::default_config().write_file(s.paths.config_path).ok());
    tamsel::testing::write_file(s.paths.ledger_path, "");
    EXPECT_TRUE(core::registry::update([&](core::Registry& r) {
                  r.projects.push_back({s.work_id, s.folder.string(), std::move(title), registered_at});
                  return Status();
                }).ok());
    return s;
  }

  // Appends an entry of `type` at `time` with these content references; returns it.
  core::LedgerEntry append(const StudioSession& s, core::EventType type, const std::string& time,
                           std::vector<core::ContentReference> refs = {}) {
    core::LedgerEntry e;
    e.entry_id = tamsel::testing::random_uuid();
    e.contributor_id = "c";
    e.causal_position = position_[s.work_id]++;
    e.timestamp_local = time;
    e.event_type = type;
    e.daw_context = core::DawContext{std::string("Reaper"), "linux"};
    e.content_refs = std::move(refs);
    e.entry_hash = core::signing::sha256_hex(e.entry_id);
    e.signature = "c2lnbmF0dXJl";
    std::ofstream(s.paths.ledger_path, std::ios::app) << e.serialize() << '\n';
    return e;
  }

  // A take (a manual checkpoint) at `time`.
  core::LedgerEntry take(const StudioSession& s, const std::string& time,
                         std::vector<core::ContentReference> refs = {}) {
    return append(s, core::EventType::ManualCheckpoint, time, std::move(refs));
  }

  // A reference to `content` of `type`; with `saved`, its copy is in the session's objects folder.
  static core::ContentReference file(const StudioSession& s, core::ContentType type,
                                     const std::string& content, bool saved) {
    core::ContentReference ref;
    ref.ref_id = tamsel::testing::random_uuid();
    ref.content_type = type;
    ref.sha256_hash = core::signing::sha256_hex(content);
    ref.byte_size = content.size();
    ref.storage.location = saved ? "blob_store" : "local_only";
    ref.storage.local_path = "file";
    if (saved) tamsel::testing::write_file(s.paths.objects_dir / ref.sha256_hash, content);
    return ref;
  }

  static void config(const StudioSession& s, const std::function<void(core::ProjectConfig&)>& change) {
    auto c = core::store::load_config(s.paths.config_path);
    ASSERT_TRUE(c.ok());
    change(*c);
    ASSERT_TRUE(c->write_file(s.paths.config_path).ok());
  }

  static void manifest(const StudioSession& s, const std::function<void(core::WorkManifest&)>& change) {
    auto m = core::store::load_manifest(s.paths.manifest_path);
    ASSERT_TRUE(m.ok());
    change(*m);
    ASSERT_TRUE(core::store::write_manifest(s.paths.manifest_path, *m).ok());
  }

  // Marks the session as checked well and its key as backed up at `time`, so that it needs nothing.
  static void all_well(const StudioSession& s, const std::string& time) {
    config(s, [&](core::ProjectConfig& c) {
      c.verification_history.last_verified_at = time;
      c.verification_history.last_verified_ok = true;
    });
    manifest(s, [&](core::WorkManifest& m) { m.contributors.back().key_backed_up_at = time; });
  }

  [[nodiscard]] const fs::path& music() const { return music_; }

 private:
  fs::path music_;
  std::map<std::string, std::uint64_t> position_;
};

}  // namespace tamsel::gui::testing

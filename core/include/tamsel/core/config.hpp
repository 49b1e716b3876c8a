// A project's settings and recorded facts (`config.json` in its history folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/error.hpp"
#include "tamsel/core/json.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::core {

struct CheckpointPolicy {
  std::string mode = "manual";  // any text; "event_triggered" and "hybrid" mean watched
  std::vector<std::string> event_triggers;
  std::optional<std::uint32_t> collapse_window_minutes;

  // Whether the watcher watches the session: `mode` is exactly "event_triggered" or "hybrid".
  [[nodiscard]] bool watched() const { return mode == "event_triggered" || mode == "hybrid"; }

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, CheckpointPolicy& out);
  friend bool operator==(const CheckpointPolicy&, const CheckpointPolicy&) = default;
};

struct RetentionPolicy {
  bool store_blobs = false;
  std::optional<std::uint32_t> purge_blobs_older_than_days;
  std::optional<std::uint32_t> always_keep_latest_versions;
  std::vector<std::uint64_t> storage_milestones_gb = {10, 20, 40, 60, 80, 100};
  std::optional<std::uint64_t> last_notified_milestone_gb;

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, RetentionPolicy& out);
  friend bool operator==(const RetentionPolicy&, const RetentionPolicy&) = default;
};

struct VerificationHistory {
  std::optional<std::string> last_verified_at;
  std::optional<bool> last_verified_ok;
  std::optional<std::string> last_verified_detail;

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, VerificationHistory& out);
  friend bool operator==(const VerificationHistory&, const VerificationHistory&) = default;
};

struct ProjectConfig {
  CheckpointPolicy checkpoint_policy;
  RetentionPolicy retention_policy;
  VerificationHistory verification_history;
  std::vector<std::string> evidence_pack_builds;

  // The configuration of a new project (546 bytes when written).
  static ProjectConfig default_config() { return ProjectConfig{}; }

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, ProjectConfig& out);

  // The file text: pretty, two-space indentation, no final newline.
  [[nodiscard]] std::string serialize() const;
  // Reads a whole `config.json` text; a refusal's message is the reader's fault text. Missing
  // `retention_policy`, `verification_history` and `evidence_pack_builds` take their defaults.
  static Result<ProjectConfig> deserialize(std::string_view text);
  // Writes the whole file, replacing any previous one (through a temporary file in the same
  // folder, renamed over it, so that a reader never sees a half-written file). Io on failure.
  [[nodiscard]] CoreStatus write_file(const std::filesystem::path& path) const;

  friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

}  // namespace tamsel::core

#include "tamsel/core/config.hpp"

#include "tamsel/core/fsutil.hpp"

namespace tamsel::core {

namespace {

constexpr json::FieldSpec kCheckpointFields[] = {
    {"mode", true}, {"event_triggers", true}, {"collapse_window_minutes", false}};
constexpr json::RecordSpec kCheckpointSpec{"CheckpointPolicy", kCheckpointFields, 3};

constexpr json::FieldSpec kRetentionFields[] = {
    {"store_blobs", true},
    {"purge_blobs_older_than_days", false},
    {"always_keep_latest_versions", false},
    {"storage_milestones_gb", true},
    {"last_notified_milestone_gb", false},
};
constexpr json::RecordSpec kRetentionSpec{"RetentionPolicy", kRetentionFields, 5};

constexpr json::FieldSpec kVerificationFields[] = {
    {"last_verified_at", false}, {"last_verified_ok", false}, {"last_verified_detail", false}};
constexpr json::RecordSpec kVerificationSpec{"VerificationHistory", kVerificationFields, 3};

constexpr json::FieldSpec kConfigFields[] = {
    {"checkpoint_policy", true},
    {"retention_policy", false},
    {"verification_history", false},
    {"evidence_pack_builds", false},
};
constexpr json::RecordSpec kConfigSpec{"ProjectConfig", kConfigFields, 1};

void write_optional_u32(json::Writer& w, const std::optional<std::uint32_t>& v) {
  w.optional(v, [&w](std::uint64_t n) { w.u64(n); });
}

}  // namespace

void CheckpointPolicy::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("mode");
  w.string(mode);
  w.key("event_triggers");
  w.string_list(event_triggers);
  w.key("collapse_window_minutes");
  write_optional_u32(w, collapse_window_minutes);
  w.end_object();
}

bool CheckpointPolicy::read_json(json::Reader& r, CheckpointPolicy& out) {
  out.collapse_window_minutes.reset();
  return r.read_record(kCheckpointSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.mode);
      case 1:
        return r.read_string_list(out.event_triggers);
      default:
        return r.read_optional_u32(out.collapse_window_minutes);
    }
  });
}

void RetentionPolicy::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("store_blobs");
  w.boolean(store_blobs);
  w.key("purge_blobs_older_than_days");
  write_optional_u32(w, purge_blobs_older_than_days);
  w.key("always_keep_latest_versions");
  write_optional_u32(w, always_keep_latest_versions);
  w.key("storage_milestones_gb");
  w.u64_list(storage_milestones_gb);
  w.key("last_notified_milestone_gb");
  w.optional_u64(last_notified_milestone_gb);
  w.end_object();
}

bool RetentionPolicy::read_json(json::Reader& r, RetentionPolicy& out) {
  // Present as a whole: every optional member missing from it is null.
  out.purge_blobs_older_than_days.reset();
  out.always_keep_latest_versions.reset();
  out.last_notified_milestone_gb.reset();
  return r.read_record(kRetentionSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_bool(out.store_blobs);
      case 1:
        return r.read_optional_u32(out.purge_blobs_older_than_days);
      case 2:
        return r.read_optional_u32(out.always_keep_latest_versions);
      case 3:
        return r.read_u64_list(out.storage_milestones_gb);
      default:
        return r.read_optional_u64(out.last_notified_milestone_gb);
    }
  });
}

void VerificationHistory::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("last_verified_at");
  w.optional_string(last_verified_at);
  w.key("last_verified_ok");
  w.optional_bool(last_verified_ok);
  w.key("last_verified_detail");
  w.optional_string(last_verified_detail);
  w.end_object();
}

bool VerificationHistory::read_json(json::Reader& r, VerificationHistory& out) {
  out = VerificationHistory{};
  return r.read_record(kVerificationSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_optional_string(out.last_verified_at);
      case 1:
        return r.read_optional_bool(out.last_verified_ok);
      default:
        return r.read_optional_string(out.last_verified_detail);
    }
  });
}

void ProjectConfig::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("checkpoint_policy");
  checkpoint_policy.write_json(w);
  w.key("retention_policy");
  retention_policy.write_json(w);
  w.key("verification_history");
  verification_history.write_json(w);
  w.key("evidence_pack_builds");
  w.string_list(evidence_pack_builds);
  w.end_object();
}

bool ProjectConfig::read_json(json::Reader& r, ProjectConfig& out) {
  out = ProjectConfig{};
  return r.read_record(kConfigSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return CheckpointPolicy::read_json(r, out.checkpoint_policy);
      case 1:
        return RetentionPolicy::read_json(r, out.retention_policy);
      case 2:
        return VerificationHistory::read_json(r, out.verification_history);
      default:
        return r.read_string_list(out.evidence_pack_builds);
    }
  });
}

std::string ProjectConfig::serialize() const {
  return json::write_text(*this, json::Style::Pretty);
}

Result<ProjectConfig> ProjectConfig::deserialize(std::string_view text) {
  return json::read_whole<ProjectConfig>(text, read_json);
}

CoreStatus ProjectConfig::write_file(const std::filesystem::path& path) const {
  return fsutil::replace_file(path, serialize());
}

}  // namespace tamsel::core

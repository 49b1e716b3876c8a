/*
 * Maps the project configuration to and from JSON and writes it to disk. Each record type has one
 * constant field table that drives both its `write_json` and its `read_json`, so the two
 * directions can't drift apart. `ProjectConfig` is the root whose table names the other records as
 * members. Readers first clear what an earlier use of the target may have left, then let the table
 * fill it.
 */
#include "tamsel/core/config.hpp"

#include "tamsel/core/fsutil.hpp"

namespace tamsel::core {

namespace {

// The quoted names are the keys in the stored file; renaming one changes the file format, while
// the C++ member can be renamed freely. A new member reaches the file only once it is listed in
// its table.
constexpr auto kCheckpointFields = json::record_table<CheckpointPolicy>(
    "CheckpointPolicy", 3, json::field<&CheckpointPolicy::mode>("mode"),
    json::field<&CheckpointPolicy::event_triggers>("event_triggers"),
    json::field<&CheckpointPolicy::collapse_window_minutes>("collapse_window_minutes"));

constexpr auto kRetentionFields = json::record_table<RetentionPolicy>(
    "RetentionPolicy", 5, json::field<&RetentionPolicy::store_blobs>("store_blobs"),
    json::field<&RetentionPolicy::purge_blobs_older_than_days>("purge_blobs_older_than_days"),
    json::field<&RetentionPolicy::always_keep_latest_versions>("always_keep_latest_versions"),
    json::field<&RetentionPolicy::storage_milestones_gb>("storage_milestones_gb"),
    json::field<&RetentionPolicy::last_notified_milestone_gb>("last_notified_milestone_gb"));

constexpr auto kVerificationFields = json::record_table<VerificationHistory>(
    "VerificationHistory", 3, json::field<&VerificationHistory::last_verified_at>("last_verified_at"),
    json::field<&VerificationHistory::last_verified_ok>("last_verified_ok"),
    json::field<&VerificationHistory::last_verified_detail>("last_verified_detail"));

// Sections marked `MayBeMissing` can be absent from a file, which then still reads;
// `checkpoint_policy` carries no such mark.
constexpr auto kConfigFields = json::record_table<ProjectConfig>(
    "ProjectConfig", 1, json::field<&ProjectConfig::checkpoint_policy>("checkpoint_policy"),
    json::field<&ProjectConfig::retention_policy>("retention_policy", json::Presence::MayBeMissing),
    json::field<&ProjectConfig::verification_history>("verification_history", json::Presence::MayBeMissing),
    json::field<&ProjectConfig::evidence_pack_builds>("evidence_pack_builds", json::Presence::MayBeMissing));

}  // namespace

void CheckpointPolicy::write_json(json::Writer& w) const {
  kCheckpointFields.write(w, *this);
}

bool CheckpointPolicy::read_json(json::Reader& r, CheckpointPolicy& out) {
  // Cleared first so that a window left in `out` from before can't pass for one read from this
  // text.
  out.collapse_window_minutes.reset();
  return kCheckpointFields.read(r, out);
}

void RetentionPolicy::write_json(json::Writer& w) const {
  kRetentionFields.write(w, *this);
}

bool RetentionPolicy::read_json(json::Reader& r, RetentionPolicy& out) {
  // Present as a whole: every optional member missing from it is null.
  out.purge_blobs_older_than_days.reset();
  out.always_keep_latest_versions.reset();
  out.last_notified_milestone_gb.reset();
  return kRetentionFields.read(r, out);
}

void VerificationHistory::write_json(json::Writer& w) const {
  kVerificationFields.write(w, *this);
}

bool VerificationHistory::read_json(json::Reader& r, VerificationHistory& out) {
  // Starts from the default record, so no result of an earlier verification survives in fields the
  // text leaves out.
  out = VerificationHistory{};
  return kVerificationFields.read(r, out);
}

void ProjectConfig::write_json(json::Writer& w) const {
  kConfigFields.write(w, *this);
}

bool ProjectConfig::read_json(json::Reader& r, ProjectConfig& out) {
  // The defaults set here are what an absent optional section ends up with. That differs from a
  // retention section that is present but incomplete, whose optional members
  // `RetentionPolicy::read_json` empties.
  out = ProjectConfig{};
  return kConfigFields.read(r, out);
}

std::string ProjectConfig::serialize() const {
  return json::write_text(*this, json::Style::Pretty);
}

Result<ProjectConfig> ProjectConfig::deserialize(std::string_view text) {
  // Hands over `read_json`, so a parsed configuration also starts from the defaults.
  return json::read_whole<ProjectConfig>(text, read_json);
}

CoreStatus ProjectConfig::write_file(const std::filesystem::path& path) const {
  // Goes through `replace_file` with the private file mode; the returned status is the only sign
  // of a failed write, so callers need to look at it.
  return fsutil::replace_file(path, serialize(), fsutil::kPrivateFileMode);
}

}  // namespace tamsel::core

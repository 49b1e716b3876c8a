/*
 * Turns contributors and work manifests into JSON text and back. One constexpr field table per
 * type drives both directions, so a field's JSON name is given in a single place and writer and
 * reader cannot drift apart. serialize and deserialize wrap the manifest's pair of functions to
 * work on a whole text.
 */
#include "tamsel/core/manifest.hpp"

namespace tamsel::core {

namespace {

constexpr auto kContributorFields = json::record_table<Contributor>(
    "Contributor", 5, json::field<&Contributor::contributor_id>("contributor_id"),
    json::field<&Contributor::display_name>("display_name"),
    json::field<&Contributor::public_key>("public_key"),
    json::field<&Contributor::key_created_at>("key_created_at"),
    json::field<&Contributor::device_label>("device_label"),
    json::field<&Contributor::key_backed_up_at>("key_backed_up_at"));

// Changing a name string here changes the stored format: a text written under the old name no
// longer matches the field.
constexpr auto kManifestFields = json::record_table<WorkManifest>(
    "WorkManifest", 7, json::field<&WorkManifest::schema_version>("schema_version"),
    json::field<&WorkManifest::work_id>("work_id"), json::field<&WorkManifest::title>("title"),
    json::field<&WorkManifest::created_at>("created_at"),
    json::field<&WorkManifest::contributors>("contributors"),
    json::field<&WorkManifest::current_head_hash>("current_head_hash"),
    json::field<&WorkManifest::current_sequence>("current_sequence"));

}  // namespace

void Contributor::write_json(json::Writer& w) const {
  kContributorFields.write(w, *this);
}

bool Contributor::read_json(json::Reader& r, Contributor& out) {
  return kContributorFields.read(r, out);
}

// Hands the reader a callback that fills one element through read_json, so a list entry follows
// the same field table as a lone contributor.
bool Contributor::read_list(json::Reader& r, std::vector<Contributor>& out) {
  return r.read_list(out, [&r](Contributor& c) { return read_json(r, c); });
}

void WorkManifest::write_json(json::Writer& w) const {
  kManifestFields.write(w, *this);
}

bool WorkManifest::read_json(json::Reader& r, WorkManifest& out) {
  return kManifestFields.read(r, out);
}

std::string WorkManifest::serialize() const {
  return json::write_text(*this, json::Style::Pretty);
}

Result<WorkManifest> WorkManifest::deserialize(std::string_view text) {
  return json::read_whole<WorkManifest>(text, read_json);
}

}  // namespace tamsel::core

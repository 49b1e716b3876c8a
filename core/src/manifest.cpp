#include "tamsel/core/manifest.hpp"

namespace tamsel::core {

namespace {

constexpr json::FieldSpec kContributorFields[] = {
    {"contributor_id", true}, {"display_name", true},  {"public_key", true},
    {"key_created_at", true}, {"device_label", false}, {"key_backed_up_at", false},
};
constexpr json::RecordSpec kContributorSpec{"Contributor", kContributorFields, 5};

constexpr json::FieldSpec kManifestFields[] = {
    {"schema_version", true},   {"work_id", true},      {"title", false},
    {"created_at", true},       {"contributors", true}, {"current_head_hash", false},
    {"current_sequence", true},
};
constexpr json::RecordSpec kManifestSpec{"WorkManifest", kManifestFields, 7};

}  // namespace

void Contributor::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("contributor_id");
  w.string(contributor_id);
  w.key("display_name");
  w.string(display_name);
  w.key("public_key");
  w.string(public_key);
  w.key("key_created_at");
  w.string(key_created_at);
  w.key("device_label");
  w.optional_string(device_label);
  w.key("key_backed_up_at");
  w.optional_string(key_backed_up_at);
  w.end_object();
}

bool Contributor::read_json(json::Reader& r, Contributor& out) {
  return r.read_record(kContributorSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.contributor_id);
      case 1:
        return r.read_string(out.display_name);
      case 2:
        return r.read_string(out.public_key);
      case 3:
        return r.read_string(out.key_created_at);
      case 4:
        return r.read_optional_string(out.device_label);
      default:
        return r.read_optional_string(out.key_backed_up_at);
    }
  });
}

bool Contributor::read_list(json::Reader& r, std::vector<Contributor>& out) {
  return r.read_list(out, [&r](Contributor& c) { return read_json(r, c); });
}

void WorkManifest::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("schema_version");
  w.string(schema_version);
  w.key("work_id");
  w.string(work_id);
  w.key("title");
  w.optional_string(title);
  w.key("created_at");
  w.string(created_at);
  w.key("contributors");
  w.list(contributors, [&w](const Contributor& c) { c.write_json(w); });
  w.key("current_head_hash");
  w.optional_string(current_head_hash);
  w.key("current_sequence");
  w.u64(current_sequence);
  w.end_object();
}

bool WorkManifest::read_json(json::Reader& r, WorkManifest& out) {
  return r.read_record(kManifestSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.schema_version);
      case 1:
        return r.read_string(out.work_id);
      case 2:
        return r.read_optional_string(out.title);
      case 3:
        return r.read_string(out.created_at);
      case 4:
        return Contributor::read_list(r, out.contributors);
      case 5:
        return r.read_optional_string(out.current_head_hash);
      default:
        return r.read_u64(out.current_sequence);
    }
  });
}

std::string WorkManifest::serialize() const {
  return json::write_text(*this, json::Style::Pretty);
}

Result<WorkManifest> WorkManifest::deserialize(std::string_view text) {
  return json::read_whole<WorkManifest>(text, read_json);
}

}  // namespace tamsel::core

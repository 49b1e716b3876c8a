#include "tamsel/core/registry.hpp"

namespace tamsel::core {

namespace {

constexpr json::FieldSpec kEntryFields[] = {
    {"work_id", true}, {"project_path", true}, {"title", false}, {"registered_at", true}};
constexpr json::RecordSpec kEntrySpec{"RegistryEntry", kEntryFields, 4};

constexpr json::FieldSpec kRegistryFields[] = {{"schema_version", true}, {"projects", true}};
constexpr json::RecordSpec kRegistrySpec{"Registry", kRegistryFields, 2};

}  // namespace

void RegistryEntry::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("work_id");
  w.string(work_id);
  w.key("project_path");
  w.string(project_path);
  w.key("title");
  w.optional_string(title);
  w.key("registered_at");
  w.string(registered_at);
  w.end_object();
}

bool RegistryEntry::read_json(json::Reader& r, RegistryEntry& out) {
  return r.read_record(kEntrySpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.work_id);
      case 1:
        return r.read_string(out.project_path);
      case 2:
        return r.read_optional_string(out.title);
      default:
        return r.read_string(out.registered_at);
    }
  });
}

void Registry::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("schema_version");
  w.string(schema_version);
  w.key("projects");
  w.begin_array();
  for (const auto& e : projects) e.write_json(w);
  w.end_array();
  w.end_object();
}

bool Registry::read_json(json::Reader& r, Registry& out) {
  return r.read_record(kRegistrySpec, [&](std::size_t i) {
    if (i == 0) return r.read_string(out.schema_version);
    out.projects.clear();
    return r.read_seq([&] {
      out.projects.emplace_back();
      return RegistryEntry::read_json(r, out.projects.back());
    });
  });
}

std::string Registry::serialize() const {
  json::Writer w(json::Style::Pretty);
  write_json(w);
  return w.take();
}

Result<Registry> Registry::deserialize(std::string_view text) {
  return json::read_whole<Registry>(text, [](json::Reader& r, Registry& g) { return read_json(r, g); });
}

}  // namespace tamsel::core

#include "tamsel/core/pointer.hpp"

namespace tamsel::core {

namespace {

constexpr json::FieldSpec kPointerFields[] = {{"schema_version", true}, {"work_id", true}, {"warning", true}};
constexpr json::RecordSpec kPointerSpec{"ProjectPointer", kPointerFields, 3};

}  // namespace

ProjectPointer ProjectPointer::for_work_id(std::string work_id) {
  return ProjectPointer{std::string(kSchemaVersion), std::move(work_id), std::string(kWarning)};
}

void ProjectPointer::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("schema_version");
  w.string(schema_version);
  w.key("work_id");
  w.string(work_id);
  w.key("warning");
  w.string(warning);
  w.end_object();
}

bool ProjectPointer::read_json(json::Reader& r, ProjectPointer& out) {
  return r.read_record(kPointerSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.schema_version);
      case 1:
        return r.read_string(out.work_id);
      default:
        return r.read_string(out.warning);
    }
  });
}

std::string ProjectPointer::serialize() const {
  json::Writer w(json::Style::Pretty);
  write_json(w);
  return w.take();
}

Result<ProjectPointer> ProjectPointer::deserialize(std::string_view text) {
  return json::read_whole<ProjectPointer>(text,
                                          [](json::Reader& r, ProjectPointer& p) { return read_json(r, p); });
}

}  // namespace tamsel::core

/*
 * Reads and writes the small JSON file named .tamsel that ties a project folder to a work id. A
 * pointer is built from the id, serialized and written by write_pointer; read_pointer takes the
 * way back and adds the file's path to whatever error comes up. has_pointer looks only at the
 * file's kind, not its contents, so a folder that passes it can still fail in read_pointer.
 */
#include "tamsel/core/pointer.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"

namespace tamsel::core {

namespace {

constexpr auto kPointerFields = json::record_table<ProjectPointer>(
    "ProjectPointer", 3, json::field<&ProjectPointer::schema_version>("schema_version"),
    json::field<&ProjectPointer::work_id>("work_id"), json::field<&ProjectPointer::warning>("warning"));

}  // namespace

// Only the id varies between pointers; the schema version and the warning text are the same
// constants each time.
ProjectPointer ProjectPointer::for_work_id(std::string work_id) {
  return ProjectPointer{std::string(kSchemaVersion), std::move(work_id), std::string(kWarning)};
}

void ProjectPointer::write_json(json::Writer& w) const {
  kPointerFields.write(w, *this);
}

bool ProjectPointer::read_json(json::Reader& r, ProjectPointer& out) {
  return kPointerFields.read(r, out);
}

std::string ProjectPointer::serialize() const {
  return json::write_text(*this, json::Style::Pretty);
}

Result<ProjectPointer> ProjectPointer::deserialize(std::string_view text) {
  return json::read_whole<ProjectPointer>(text, read_json);
}

namespace pointer {

// stat follows symbolic links, so a link to a regular file counts. A directory of that name, such
// as ~/.tamsel in the home folder, does not.
bool has_pointer(const std::filesystem::path& folder) {
  struct stat st {};
  const std::filesystem::path path = folder / ".tamsel";
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<ProjectPointer> read_pointer(const std::filesystem::path& path) {
  auto text = fsutil::read_text_file(path, fsutil::kSmallFileLimit);
  if (!text.ok()) {
    // The cause is the read error itself, not the Io kind's "I/O error at" frame.
    return Error(fmt::format("failed to read pointer file {}", display_path(path)),
                 {text.error().source.text()});
  }
  auto pointer = ProjectPointer::deserialize(*text);
  if (!pointer.ok()) {
    return std::move(pointer).context(fmt::format(
        "pointer file {} is malformed (if it was hand-edited, that's likely why)", display_path(path)));
  }
  return pointer;
}

// The whole text is built before the file is touched. As in read_pointer, a failure carries the
// underlying cause and not its outer message.
Status write_pointer(const std::filesystem::path& path, std::string_view work_id) {
  const std::string text = ProjectPointer::for_work_id(std::string(work_id)).serialize();
  auto written = fsutil::replace_file(path, text);
  if (!written.ok()) {
    return Error(fmt::format("failed to write pointer file {}", display_path(path)),
                 {written.error().source.text()});
  }
  return {};
}

}  // namespace pointer
}  // namespace tamsel::core

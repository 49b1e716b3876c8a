// The pointer file `.tamsel` in a session folder, which links the folder to its central history.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tamsel/core/json.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::core {

struct ProjectPointer {
  // The fixed text written for people who come across the file.
  static constexpr std::string_view kWarning =
      "This file links this folder to its signed tamsel checkpoint history, which is stored centrally at "
      "~/.tamsel/projects/<work_id>/ rather than in this folder. Do NOT delete, rename, or edit it, and make "
      "sure it's included in any backup or sync of this folder \xE2\x80\x94 without it, `tamsel` cannot find "
      "this project's history from here. Run `tamsel export --project <this folder> --output <file>` anytime "
      "to create a portable, independently verifiable copy of the full history that does not depend on this "
      "file or your home directory.";
  static constexpr std::string_view kSchemaVersion = "0.2";

  std::string schema_version;
  std::string work_id;
  std::string warning;

  // The pointer the system writes for a project.
  static ProjectPointer for_work_id(std::string work_id);

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, ProjectPointer& out);
  // The file text: pretty, two-space indentation, no final newline.
  [[nodiscard]] std::string serialize() const;
  // Reads a whole pointer text; a refusal's message is the reader's fault text.
  static Result<ProjectPointer> deserialize(std::string_view text);

  friend bool operator==(const ProjectPointer&, const ProjectPointer&) = default;
};

namespace pointer {

// Whether `folder` joined with ".tamsel" is a regular file (links followed). Never fails.
[[nodiscard]] bool has_pointer(const std::filesystem::path& folder);

// Reads a pointer file. Errors: "failed to read pointer file {}" over the read error, or "pointer
// file {} is malformed (if it was hand-edited, that's likely why)" over the reader's message.
[[nodiscard]] Result<ProjectPointer> read_pointer(const std::filesystem::path& path);

// Writes the pointer of `work_id` whole (temporary file, flush, rename). Error: "failed to write
// pointer file {}" over the system's error.
[[nodiscard]] Status write_pointer(const std::filesystem::path& path, std::string_view work_id);

}  // namespace pointer
}  // namespace tamsel::core

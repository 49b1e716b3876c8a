// The DAW project-file table and the content kind of a captured file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tamsel/core/content_reference.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::core::daw {

// The extension of a path's final component: the text after its last ".". A name without ".", a
// name whose only "." is its first character (".tamsel") and ".." have none; "song." has the
// empty extension; an extension that is not valid UTF-8 counts as none.
std::optional<std::string> extension_of(const std::filesystem::path& path);

// The DAW that writes files with this extension (no dot; ASCII letters compared case-insensitively).
std::optional<std::string_view> daw_name_for_extension(std::string_view extension);

// The content kind of a file with this extension (empty when it has none): daw_session,
// audio_bounce, midi or other (never stem).
ContentType content_type_for_extension(std::string_view extension);

// The DAW project files directly inside `folder` (regular files, links followed), sorted by path.
// Fails with "failed to read project root {folder}" and the system error as cause.
Result<std::vector<std::filesystem::path>> list_project_files(const std::filesystem::path& folder);

}  // namespace tamsel::core::daw

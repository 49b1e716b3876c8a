/*
 * Picks the name to show for a session: its trimmed title, else the last part of its folder, else
 * the whole path.
 */
#include "tamsel/ops/session/session_name.hpp"

#include <vector>

#include "tamsel/core/error.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::ops {

std::string session_display_name(const std::optional<std::string>& title,
                                 const std::filesystem::path& folder) {
  if (title) {
    std::string trimmed(core::utf8::trim_white_space(*title));
    if (!trimmed.empty()) return trimmed;
  }
  // The last component, ignoring trailing separators and "." ("/music/song/./" names "song").
  std::filesystem::path p = folder;
  while (p.has_relative_path() && (!p.has_filename() || p.filename() == ".")) p = p.parent_path();
  // "/" and "." leave an empty name here and "a/.." leaves "..", so those show the full path.
  const std::string name = p.filename().string();
  if (!name.empty() && name != "." && name != "..") return core::display_path(p.filename());
  return core::display_path(folder);
}

}  // namespace tamsel::ops

#include "tamsel/cli/session_name.hpp"

#include <vector>

#include "tamsel/core/error.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::ops {

std::string trim_white_space(std::string_view text) {
  namespace utf8 = core::utf8;
  // Walk the scalars, remembering where the first and last non-blank ones lie. Stop trimming at
  // the first invalid byte from either side; such bytes are kept as they are.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = utf8::valid_sequence_length(text, i);
    bool blank = false;
    std::size_t next = i + 1;
    if (len > 0) {
      std::size_t j = i;
      blank = utf8::is_white_space(utf8::decode(text, j));
      next = j;
    }
    if (!blank) {
      if (begin == text.size()) begin = i;
      end = next;
    }
    i = next;
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string session_display_name(const std::optional<std::string>& title,
                                 const std::filesystem::path& folder) {
  if (title) {
    std::string trimmed = trim_white_space(*title);
    if (!trimmed.empty()) return trimmed;
  }
  // The last component, ignoring trailing separators and "." ("/music/song/./" names "song").
  std::filesystem::path p = folder;
  while (p.has_relative_path() && (!p.has_filename() || p.filename() == ".")) p = p.parent_path();
  const std::string name = p.filename().string();
  if (!name.empty() && name != "." && name != "..") return core::display_path(p.filename());
  return core::display_path(folder);
}

}  // namespace tamsel::ops

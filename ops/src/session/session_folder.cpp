/*
 * Detects a folder that belongs to a different session by comparing work ids with its .tamsel
 * pointer.
 */
#include "tamsel/ops/session/session_folder.hpp"

#include <fmt/format.h>

#include "tamsel/core/error.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/project_head.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::ops {

std::string another_session_words(std::string_view pointer_work_id) {
  return core::store::another_session_words(pointer_work_id);
}

Status check_session_folder(const std::filesystem::path& folder, std::string_view work_id) {
  auto pointer = core::pointer::read_pointer(folder / ".tamsel");
  // Only a pointer that reads and names another id is refused; a pointer that is missing or does
  // not read passes.
  if (!pointer.ok() || pointer->work_id == work_id) return {};
  return Error(fmt::format("{}: {}", core::display_path(folder), another_session_words(pointer->work_id)));
}

}  // namespace tamsel::ops

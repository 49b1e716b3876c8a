/*
 * Tells whether a name outside the `keep` set is a file in the objects directory; a kept name
 * answers false without a look there.
 */
#include "tamsel/core/blob_store.hpp"

#include "tamsel/core/fsutil.hpp"

namespace tamsel::core::blob_store {

bool object_file_present(const std::set<std::string, std::less<>>& keep,
                         const std::filesystem::path& objects_dir, std::string_view name) {
  if (keep.find(name) != keep.end()) return false;
  return fsutil::is_file_in(objects_dir, name);
}

}  // namespace tamsel::core::blob_store

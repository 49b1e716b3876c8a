// The project's content store of kept file copies (`objects`).
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace tamsel::core::blob_store {

// Whether an object may be removed: it is not in the keep set and exists as a regular file in the
// objects folder.
bool object_file_present(const std::set<std::string, std::less<>>& keep,
                         const std::filesystem::path& objects_dir, std::string_view name);

}  // namespace tamsel::core::blob_store

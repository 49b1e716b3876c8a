/*
 * Identifies a file's state by device, inode, size and modification and change times in
 * nanoseconds (1.5 s becomes 1'500'000'000), or gives nothing when stat fails.
 */
#include "tamsel/gui/model/file_stamp.hpp"

#include <sys/stat.h>

namespace tamsel::gui {

std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_size,
                   st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

}  // namespace tamsel::gui

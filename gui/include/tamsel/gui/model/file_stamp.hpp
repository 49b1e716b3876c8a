// What the screens' caches know of a file to tell whether it changed since they read it: its
// identity, size and times.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tamsel::gui {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;  // -1: the file could not be looked at
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path` (links followed); the empty stamp when there is none.
FileStamp file_stamp(const std::filesystem::path& path);

}  // namespace tamsel::gui

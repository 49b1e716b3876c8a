// What a file looks like from outside (identity, size, modification and change times): a cache
// reads a file again only when its stamp differs from the one it read it under.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tamsel::gui {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The file's stamp, following links; none when it cannot be looked up (missing, no access).
std::optional<FileStamp> stamp_of(const std::filesystem::path& file);

}  // namespace tamsel::gui

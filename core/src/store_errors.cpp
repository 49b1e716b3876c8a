/*
 * Reads a whole file into a string, retrying interrupted reads, and returns an error if the
 * content is not valid UTF-8.
 */
#include "store_errors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tamsel/core/utf8.hpp"

namespace tamsel::core::detail {

CoreResult<std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CoreError::io_errno(path, errno);
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.resize(static_cast<std::size_t>(st.st_size));
  }
  std::size_t used = 0;
  for (;;) {
    // The file size is only a first guess. A full buffer must grow before the next read, since a
    // zero-length read returns 0 and would look like end of file.
    if (used == text.size()) text.resize(text.size() < 4096 ? 8192 : text.size() * 2);
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return CoreError::io_errno(path, err);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  if (!utf8::is_valid(text)) return CoreError::io(path, IoError::invalid_utf8());
  return text;
}

}  // namespace tamsel::core::detail

/*
 * Works out where a take's certificate preview goes, without writing the PDF. preview_path checks
 * the entry id first, then calls preview_folder, which creates or checks the folder anew on each
 * call, and joins the file name to it.
 */
#include "tamsel/cli/evidence_operations.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "tamsel/cli/evidence_pack.hpp"

namespace tamsel::ops::operations {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) {
  return std::error_code(err, std::generic_category()).message();
}

}  // namespace

Result<fs::path> preview_folder() {
  fs::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    std::error_code ec;
    if (fs::is_directory(runtime, ec)) base = runtime;
  }
  if (base.empty()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  const fs::path dir = base / fmt::format("tamsel-preview-{}", ::geteuid());
  const auto fail = [&](int err) {
    return Error(fmt::format("failed to prepare the preview folder {}", dir.string()), {os_error(err)});
  };
  // EEXIST is accepted because an earlier call may have made the folder. The checks below run in
  // both cases and decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  struct stat st {};
  // lstat reports a link as a link, so S_ISDIR rejects it; stat would describe the link's target
  // instead.
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Error(fmt::format("failed to prepare the preview folder {}", dir.string()),
                 {"it exists but is not a private folder of this user"});
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(errno);
  return dir;
}

Result<fs::path> preview_path(std::string_view entry_id) {
  // A UUID holds no "/" or "..", so the file name below stays inside the folder.
  if (!evidence_pack::is_uuid(entry_id)) {
    return Error(fmt::format("{:?} is not a checkpoint id", std::string(entry_id)));
  }
  TAMSEL_TRY_ASSIGN(dir, preview_folder());
  return dir / fmt::format("evidence-certificate-preview-{}.pdf", entry_id);
}

}  // namespace tamsel::ops::operations

/*
 * Finds the desktop folder by asking xdg-user-dir, then trying Desktop under HOME, then HOME
 * itself, and settles for the working directory.
 */
#include "tamsel/platform/user_folders.hpp"

#include <cstdlib>
#include <system_error>

#include "tamsel/platform/process.hpp"

namespace tamsel::platform::user_folders {
namespace {

bool is_folder(const std::filesystem::path& p) {
  // With an error_code, a lookup that fails, say under an unreadable parent, counts as no folder
  // instead of throwing.
  std::error_code ec;
  return !p.empty() && p.is_absolute() && std::filesystem::is_directory(p, ec);
}

}  // namespace

std::filesystem::path desktop_folder() {
  if (auto out = process::run("xdg-user-dir", {"DESKTOP"}); out && out->succeeded()) {
    const std::filesystem::path named(process::trimmed_text(out->out));
    if (is_folder(named)) return named;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    const std::filesystem::path home_dir(home);
    if (is_folder(home_dir / "Desktop")) return home_dir / "Desktop";
    if (is_folder(home_dir)) return home_dir;
  }
  return ".";
}

}  // namespace tamsel::platform::user_folders

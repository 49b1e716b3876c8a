#include "tamsel/platform/user_folders.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "tamsel/platform/process.hpp"

namespace tamsel::platform::user_folders {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return path.is_absolute() && fs::is_directory(path, ec);
}

}  // namespace

std::optional<fs::path> desktop_folder() {
  if (auto out = process::run("xdg-user-dir", {"DESKTOP"}); out && out->succeeded()) {
    std::string named = out->out;
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.pop_back();
    if (!named.empty() && is_folder(named)) return fs::path(named);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  const fs::path home_folder(home);
  if (is_folder(home_folder / "Desktop")) return home_folder / "Desktop";
  if (is_folder(home_folder)) return home_folder;
  return std::nullopt;
}

}  // namespace tamsel::platform::user_folders

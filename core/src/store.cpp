#include "tamsel/core/store.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "store_errors.hpp"

namespace tamsel::core::store {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> store_root() {
  if (const char* v = std::getenv("TAMSEL_HOME"); v != nullptr && valid_utf8(v)) {
    return std::filesystem::path(v);
  }
  auto home = home_folder();
  if (!home) return Error("could not determine the current user's home directory");
  return std::filesystem::path(*home) / ".tamsel";
}

Result<ProjectPaths> project_paths(const std::filesystem::path& folder, std::string_view work_id) {
  TAMSEL_TRY_ASSIGN(root, store_root());
  if (work_id.empty() || work_id == "." || work_id == ".." ||
      work_id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    return Error(
        fmt::format("work_id \"{}\" cannot name a project's history folder (it must be a single "
                    "plain folder name)",
                    work_id));
  }
  ProjectPaths p;
  p.project_dir = folder;
  p.pointer_path = folder / ".tamsel";
  p.history_dir = root / "projects" / std::string(work_id);
  p.manifest_path = p.history_dir / "manifest.json";
  p.config_path = p.history_dir / "config.json";
  p.ledger_path = p.history_dir / "ledger.jsonl";
  p.objects_dir = p.history_dir / "objects";
  return p;
}

}  // namespace tamsel::core::store

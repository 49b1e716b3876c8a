// Test helpers: this build tree installed somewhere, what an install holds, and reading it back.
#pragma once

#include <fmt/format.h>
#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tamsel/platform/process.hpp"

namespace tamsel::packaging {

inline const std::filesystem::path kBuildDir = TAMSEL_BUILD_DIR;
inline constexpr std::array<int, 9> kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// Installs this build tree under `prefix`; returns what went wrong, or nothing.
inline std::string install_tree(const std::filesystem::path& prefix) {
  auto out =
      platform::process::run(TAMSEL_CMAKE, {"--install", kBuildDir.string(), "--prefix", prefix.string()});
  if (!out) return out.error().chain();
  if (!out->succeeded()) return out->out + out->err;
  return "";
}

// Every file and link of an install, relative to its prefix.
inline std::set<std::string> expected_files() {
  std::set<std::string> files;
  for (const char* program : {"tamsel-gui", "tamsel-daemon", "tamsel-tray"}) {
    files.insert(std::string("lib/quaverlyn/") + program);
    files.insert(std::string("bin/") + program);
    files.insert(std::string("share/man/man1/") + program + ".1.gz");
  }
  files.insert("share/applications/quaverlyn.desktop");
  for (int size : kIconSizes)
    files.insert(fmt::format("share/icons/hicolor/{0}x{0}/apps/quaverlyn.png", size));
  files.insert("share/doc/quaverlyn/changelog.gz");
  files.insert("share/doc/quaverlyn/copyright");
  files.insert("share/doc/quaverlyn/fonts/Archivo-OFL.txt");
  files.insert("share/doc/quaverlyn/fonts/DejaVu-copyright");
  return files;
}

struct PngHeader {
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  int colour_type = 0;
};

// The image header of a PNG file; nothing when the file is not a PNG.
inline std::optional<PngHeader> png_header(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 26> b{};
  if (!in.read(reinterpret_cast<char*>(b.data()), b.size())) return std::nullopt;
  static constexpr std::array<unsigned char, 16> kStart = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                                           0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (std::size_t i = 0; i < kStart.size(); ++i) {
    if (b[i] != kStart[i]) return std::nullopt;
  }
  auto be32 = [&](std::size_t at) {
    return static_cast<int>((std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                            (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]});
  };
  return PngHeader{be32(16), be32(20), b[24], b[25]};
}

// The processes running `program` (by its real path) with `home` as their store root.
inline std::vector<pid_t> programs_of_store(const std::filesystem::path& program,
                                            const std::filesystem::path& home) {
  const std::string wanted = std::string(1, '\0') + "TAMSEL_HOME=" + home.string() + std::string(1, '\0');
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    auto running = platform::process::running_program(pid);
    if (!running || running->path != program) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    const std::string env = std::string(1, '\0') + std::string((std::istreambuf_iterator<char>(in)),
                                                               std::istreambuf_iterator<char>());
    if (env.find(wanted) == std::string::npos) continue;
    // A zombie no longer runs.
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') continue;
    pids.push_back(pid);
  }
  return pids;
}

// Ends every program of `folder` running with `home` as its store root, waiting for each.
inline void end_programs_of_store(const std::filesystem::path& folder, const std::filesystem::path& home) {
  for (const char* program : {"tamsel-gui", "tamsel-tray", "tamsel-daemon"}) {
    for (pid_t pid : programs_of_store(folder / program, home)) {
      (void)platform::process::terminate(pid, std::chrono::seconds(10));
    }
  }
}

}  // namespace tamsel::packaging

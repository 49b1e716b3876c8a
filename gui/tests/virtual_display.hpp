// Test helper: the tamsel-gui program on a virtual display, and screenshots read back as pixels.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tamsel/gui/model/palette.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"
#include "tamsel/testing/virtual_display.hpp"

extern char** environ;

namespace tamsel::gui::testing {

inline const std::filesystem::path kGui = std::filesystem::path(TAMSEL_BIN_DIR) / "tamsel-gui";

using tamsel::testing::VirtualDisplay;

// A screenshot of the whole display.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  [[nodiscard]] Color at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2], 255};
  }
};

// Takes a screenshot of `display` (xwd, converted by ImageMagick); also kept as `png` when given.
inline std::optional<Shot> screenshot(const std::string& display, const std::filesystem::path& work,
                                      const std::optional<std::filesystem::path>& png = std::nullopt) {
  namespace process = platform::process;
  const auto xwd = work / "shot.xwd";
  const auto ppm = work / "shot.ppm";
  auto grabbed = process::run("xwd", {"-root", "-silent", "-display", display, "-out", xwd.string()});
  if (!grabbed || !grabbed->succeeded()) return std::nullopt;
  auto converted = process::run("convert", {xwd.string(), ppm.string()});
  if (!converted || !converted->succeeded()) return std::nullopt;
  if (png) (void)process::run("convert", {xwd.string(), png->string()});
  std::ifstream in(ppm, std::ios::binary);
  // The header's words, skipping comment lines.
  auto word = [&]() {
    std::string w;
    while (in >> w && w[0] == '#') {
      std::string rest;
      std::getline(in, rest);
    }
    return w;
  };
  Shot shot;
  const std::string magic = word();
  shot.width = std::atoi(word().c_str());
  shot.height = std::atoi(word().c_str());
  const int maxval = std::atoi(word().c_str());
  in.get();
  if (magic != "P6" || maxval != 255 || shot.width <= 0 || shot.height <= 0) return std::nullopt;
  shot.rgb.resize(static_cast<std::size_t>(shot.width) * shot.height * 3);
  in.read(reinterpret_cast<char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
  if (!in) return std::nullopt;
  return shot;
}

// The id of the window titled `title` on the display DISPLAY names, once it is mapped (at most `limit`).
inline std::optional<std::string> wait_for_window(const std::string& title,
                                                  std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto found = platform::process::run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
    if (found && found->succeeded() && !found->out.empty())
      return found->out.substr(0, found->out.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// The visible windows titled `title` on the display DISPLAY names.
inline std::vector<std::string> windows_named(const std::string& title) {
  std::vector<std::string> ids;
  auto found = platform::process::run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
  if (!found || !found->succeeded()) return ids;
  std::size_t start = 0;
  while (start < found->out.size()) {
    const auto nl = found->out.find('\n', start);
    ids.push_back(found->out.substr(start, nl - start));
    start = nl == std::string::npos ? found->out.size() : nl + 1;
  }
  return ids;
}

// `top` (premultiplied) painted over the opaque `under`, as the window blends it.
inline Color over(Color top, Color under) {
  const auto mix = [&](std::uint8_t t, std::uint8_t u) {
    return static_cast<std::uint8_t>(std::min(255, t + u * (255 - top.a) / 255));
  };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), 255};
}

// Where a screenshot named `name` is kept to be looked at: in TAMSEL_SCREENSHOT_DIR when it is set.
inline std::optional<std::filesystem::path> keep_screenshot(const std::string& name) {
  const char* dir = std::getenv("TAMSEL_SCREENSHOT_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  std::filesystem::create_directories(dir);
  return std::filesystem::path(dir) / (name + ".png");
}

// ASAN_OPTIONS with the leak check off: Mesa's software OpenGL driver leaks a few hundred bytes
// when a window closes and is unloaded before the leak report, so no suppression can name it. The
// program's own leaks are checked by the headless tests, which run the same views in-process.
inline std::string asan_options_without_leak_check() {
  const char* now = std::getenv("ASAN_OPTIONS");
  return std::string(now != nullptr ? now : "") + ":detect_leaks=0";
}

// Where a window is on the display, and how big.
struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

inline std::optional<Geometry> geometry(const std::string& window) {
  auto out = platform::process::run("xdotool", {"getwindowgeometry", "--shell", window});
  if (!out || !out->succeeded()) return std::nullopt;
  std::map<std::string, int> v;
  std::size_t start = 0;
  while (start < out->out.size()) {
    const auto nl = out->out.find('\n', start);
    const std::string line = out->out.substr(start, nl - start);
    const auto eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    start = nl == std::string::npos ? out->out.size() : nl + 1;
  }
  return Geometry{v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
}

// Whether two colours differ by at most `tolerance` in each channel.
inline bool near(Color a, Color b, int tolerance = 2) {
  auto close = [&](int x, int y) { return x - y <= tolerance && y - x <= tolerance; };
  return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

// A test with a virtual display of its own, a store root and a settings folder of its own.
class Window : public ::testing::Test {
 protected:
  void SetUp() override { TAMSEL_REQUIRE_DISPLAY(display_); }
  // Screenshots are kept in TAMSEL_SCREENSHOT_DIR when it is set, to be looked at.
  static std::optional<std::filesystem::path> keep(const std::string& name) { return keep_screenshot(name); }

  VirtualDisplay display_;
  tamsel::testing::ScopedEnv display_env_{"DISPLAY", display_.name()};
  // Mesa's software OpenGL driver leaks a few hundred bytes when the window closes and is unloaded
  // before the leak report, so no suppression can name it: the program's own leaks are checked by
  // the headless tests, which run the same views in this process.
  tamsel::testing::ScopedEnv asan_{"ASAN_OPTIONS", asan_options_without_leak_check()};
  tamsel::testing::ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  tamsel::testing::TempDir config_;
  tamsel::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
  tamsel::testing::ScopedTamselHome home_;
  tamsel::testing::TempDir work_;
};

}  // namespace tamsel::gui::testing

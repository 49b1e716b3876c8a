// What the desktop application's frame benchmarks share: timing headless frames and a scratch folder.
#pragma once

#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tamsel::bench {

// A new folder under the system's temporary folder, named after `name` and this process.
inline std::filesystem::path make_temp(const char* name) {
  std::filesystem::path p =
      std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(p);
  return p;
}

// Median nanoseconds of one frame drawn by `draw`, over rounds of `frames` frames.
inline double frame_ns(const std::function<void()>& draw, int frames = 200, int rounds = 7) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> per_frame;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
      ImGui::NewFrame();
      draw();
      ImGui::Render();
    }
    per_frame.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / frames);
  }
  std::sort(per_frame.begin(), per_frame.end());
  return per_frame[per_frame.size() / 2];
}

}  // namespace tamsel::bench

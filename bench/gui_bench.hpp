// What the desktop application's frame benchmarks share: a headless toolkit, timing its frames, an
// application object that starts no operation, a scratch folder and a registry of many sessions.
#pragma once

#include <fmt/format.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/opened_session.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/style.hpp"

namespace tamsel::bench {

// A new folder under the system's temporary folder, named after `name` and this process.
inline std::filesystem::path make_temp(const char* name) {
  std::filesystem::path p =
      std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(p);
  return p;
}

// The toolkit without a window: the application's fonts and style on a 1080 x 748 display.
inline void start_headless_toolkit() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = {1080, 748};
  io.DeltaTime = 1.0f / 60.0f;
  gui::assets::install_fonts(io);
  gui::app::apply_style(ImGui::GetStyle());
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

// Writes registry.json of `home` with `sessions` sessions at /music/session-0, -1, ...
inline void write_registry(const std::filesystem::path& home, int sessions) {
  core::Registry reg = core::Registry::new_registry();
  for (int i = 0; i < sessions; ++i) {
    reg.projects.push_back({fmt::format("w{}", i), fmt::format("/music/session-{}", i),
                            fmt::format("Session {}", i), "2026-06-17T10:00:00+02:00"});
  }
  (void)core::registry::write_registry(home / "registry.json", reg);
}

// A launcher that runs nothing: the frames measured start no operation.
class NoJobs final : public gui::JobLauncher {
 public:
  Status launch(std::function<void()>) override { return {}; }
};

// An application object on `route` in the tape-room theme with `opened` as the open session of
// `folder`, past its first start, with an empty overview snapshot, starting no operation.
inline gui::GuiApp bench_app(gui::JobLauncher& jobs, gui::Route route, core::OpenedProject opened,
                             const std::string& folder) {
  gui::GuiApp app;
  app.ports = gui::Ports{&core::system_clock(), &jobs, nullptr, nullptr, nullptr};
  app.jobs.launcher = app.ports.jobs;
  app.themes = gui::theme::builtin_themes();
  app.palette = gui::theme::resolve_palette(app.themes, "tape-room");
  app.route = std::move(route);
  app.config.has_launched_before = true;  // no first-start work
  app.overview.snapshot = std::make_shared<const gui::overview::OverviewSnapshot>();
  gui::show_opened_project(app, folder, std::move(opened));
  return app;
}

}  // namespace tamsel::bench

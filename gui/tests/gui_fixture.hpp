// Test helper: an application object with real ports (worker threads, the computer's files, a
// clock the test sets) in a temporary settings folder and store root.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/routing.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/platform/secret_service.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui::testing {

// The desktop's mode, as a test says it is.
class FixedSystemTheme final : public SystemTheme {
 public:
  SystemMode value = SystemMode::Unknown;
  [[nodiscard]] SystemMode mode() const override { return value; }
};

// The real launcher, counting its workers so that a test ends only after every worker it started.
class CountingLauncher final : public JobLauncher {
 public:
  Status launch(std::function<void()> work) override {
    ++running;
    Status started = inner_.launch(std::move(work));
    if (!started.ok()) {
      ADD_FAILURE() << started.error().chain();
      --running;
    }
    return started;
  }
  ~CountingLauncher() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running.load() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::atomic<int> running{0};
  std::atomic<int> wakes{0};

 private:
  DetachedThreadLauncher inner_{[this] {
    ++wakes;
    --running;
  }};
};

// An operation of `kind` that runs until the test lets it end, so that the application is busy
// meanwhile; it answers as an applied signing interval.
class HeldJob {
 public:
  HeldJob(GuiApp& app, JobKind kind) : app_(app) {
    started_ = start_job(app.jobs, *operation_of(kind), NoticePlace::Banner, "hold", [released = released_] {
      while (!released->load()) std::this_thread::yield();
      return finished(operation::set_signing_interval, std::uint64_t{0});
    });
  }
  ~HeldJob() { released_->store(true); }
  HeldJob(const HeldJob&) = delete;
  HeldJob& operator=(const HeldJob&) = delete;

  // Whether it started (not while another operation ran).
  [[nodiscard]] bool started() const { return started_; }
  // Lets it end and waits until its result has been taken in.
  bool finish();

 private:
  GuiApp& app_;
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
  bool started_ = false;
};

class AppHarness {
 public:
  // `picker` and `opener`, when given, answer for the person in front of the window.
  explicit AppHarness(FilePicker* picker = nullptr, Opener* opener = nullptr) {
    ports.picker = picker;
    ports.opener = opener;
    ports.clock = &clock;
    ports.jobs = &launcher;
    ports.system_theme = &system_theme;
    ports.credentials = platform::make_secret_service_store();
  }

  // An application object without the start-up probes: only what the test starts runs.
  GuiApp bare_app() {
    GuiApp app;
    app.ports = ports;
    app.jobs.launcher = ports.jobs;
    app.themes = theme::builtin_themes();
    app.config_path = config_dir.path() / "tamsel-gui" / "config.json";
    app.palette = theme::resolve_palette(app.themes, app.config.theme_id);
    return app;
  }

  // Drains frames until `done` holds (at most 60 s).
  static bool run_until(GuiApp& app, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      drain_job_results(app);
      poll_probes(app);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Until the running operation's result has been applied.
  static bool finish_job(GuiApp& app) {
    return run_until(app, [&] { return !app.busy(); });
  }
  // Runs the router until the session page's folder is on show (opened or not): its session is read
  // away from the window's thread.
  static bool open_route(GuiApp& app) {
    return run_until(app, [&] {
      sync_opened_session(app);
      return app.opened && app.opened_path == app.route.folder;
    });
  }

  core::ManualClock clock{core::timestamp::Instant{1781712000, 0, 0}};  // 2026-06-17T16:00:00Z
  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir config_dir;
  FixedSystemTheme system_theme;
  // Declared last: destroyed first, after every worker has ended.
  CountingLauncher launcher;
  Ports ports;
};

inline bool HeldJob::finish() {
  released_->store(true);
  return AppHarness::finish_job(app_);
}

}  // namespace tamsel::gui::testing

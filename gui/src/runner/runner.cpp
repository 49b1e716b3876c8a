#include "tamsel/gui/runner/runner.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tamsel/gui/model/app_config.hpp"
#include "tamsel/gui/model/frame.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/runner/app_window.hpp"
#include "tamsel/gui/runner/file_chooser.hpp"
#include "tamsel/gui/runner/portal_theme.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/frame.hpp"
#include "tamsel/gui/views/icons.hpp"
#include "tamsel/platform/secret_service.hpp"

namespace tamsel::gui::assets {
extern const unsigned char logo_png[];
extern const std::size_t logo_png_size;
}  // namespace tamsel::gui::assets

namespace tamsel::gui::runner {
namespace {

// Workers wake the window when they finish; once the window system is gone they must not.
std::mutex g_wake_mu;
bool g_window_alive = false;

void wake_window() {
  std::lock_guard lock(g_wake_mu);
  if (g_window_alive) glfwPostEmptyEvent();
}

std::atomic<bool>& stop_requested() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Input of any kind: the next frames are drawn at once.
std::atomic<int> g_pending_input{0};

// The window's content was lost or resized: the next frame is shown even when it looks the same.
std::atomic<bool> g_must_present{true};

void note_input() {
  g_pending_input.store(2);
}
void note_exposed() {
  g_must_present.store(true);
  note_input();
}

// A digest of everything a frame would paint: a frame equal to the one on screen is not painted
// again, so that the window at rest costs next to nothing even with software rendering.
std::uint64_t digest(const ImDrawData* dd) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  auto mix = [&h](const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      std::uint64_t v = 0;
      std::memcpy(&v, p + i, 8);
      h = (h ^ v) * 0x100000001B3ull;
      h ^= h >> 29;
    }
    for (; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  };
  mix(&dd->DisplaySize, sizeof dd->DisplaySize);
  for (int n = 0; n < dd->CmdListsCount; ++n) {
    const ImDrawList* list = dd->CmdLists[n];
    mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      mix(&cmd.ClipRect, sizeof cmd.ClipRect);
      mix(&cmd.TextureId, sizeof cmd.TextureId);
      mix(&cmd.VtxOffset, sizeof cmd.VtxOffset);
      mix(&cmd.IdxOffset, sizeof cmd.IdxOffset);
      mix(&cmd.ElemCount, sizeof cmd.ElemCount);
    }
  }
  return h;
}

void install_input_watch(GLFWwindow* w) {
  // Installed before the toolkit's own callbacks, which call these after theirs.
  glfwSetCursorPosCallback(w, [](GLFWwindow*, double, double) { note_input(); });
  glfwSetMouseButtonCallback(w, [](GLFWwindow*, int, int, int) { note_input(); });
  glfwSetScrollCallback(w, [](GLFWwindow*, double, double) { note_input(); });
  glfwSetKeyCallback(w, [](GLFWwindow*, int, int, int, int) { note_input(); });
  glfwSetCharCallback(w, [](GLFWwindow*, unsigned int) { note_input(); });
  glfwSetCursorEnterCallback(w, [](GLFWwindow*, int) { note_input(); });
  glfwSetWindowFocusCallback(w, [](GLFWwindow*, int) { note_input(); });
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow*, int, int) { note_exposed(); });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow*) { note_exposed(); });
}

// Keeps the numbers of frames painted and built so far in the file named by TAMSEL_GUI_FRAME_STATS (when
// set), for measuring how often the window draws at rest, and the longest time the window's thread
// spent on one frame after the first painted one (waiting for events left out), and on swapping in a
// font atlas.
void write_frame_stats(const char* path, std::uint64_t frames, std::uint64_t built, double longest_ms,
                       double longest_swap_ms) {
  if (path == nullptr || *path == '\0') return;
  std::ofstream out(path, std::ios::trunc);
  out << "frames " << frames << "\nbuilt " << built << "\nlongest_ms " << longest_ms << "\nlongest_swap_ms "
      << longest_swap_ms << "\n";
}

// Bakes the glyphs the screens lack on a worker of `jobs` (which wakes the window when it is done),
// one atlas at a time, and hands the atlas to the window's thread.
class FontBaker {
 public:
  explicit FontBaker(JobLauncher& jobs) : jobs_(jobs) {}
  // Waits for a bake under way: it uses the toolkit's allocator, which must outlive it.
  ~FontBaker() {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [this] { return !state_->running; });
  }
  FontBaker(const FontBaker&) = delete;
  FontBaker& operator=(const FontBaker&) = delete;

  // Bakes `glyphs`; `retired`, an atlas no longer in use, is freed there too (which takes a while).
  void start(std::vector<assets::Glyph> glyphs, std::unique_ptr<ImFontAtlas> retired) {
    {
      std::lock_guard lock(state_->mu);
      state_->running = true;
    }
    std::shared_ptr<ImFontAtlas> old(std::move(retired));
    const Status started =
        jobs_.launch([state = state_, glyphs = std::move(glyphs), old = std::move(old)]() mutable {
          old.reset();
          std::optional<assets::BakedFonts> baked;
          try {
            baked = assets::bake_fonts(glyphs);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "baking the fonts failed: %s\n", e.what());
          } catch (...) {
            std::fputs("baking the fonts failed\n", stderr);
          }
          {
            std::lock_guard lock(state->mu);
            state->done = std::move(baked);
            state->finished = true;
            state->running = false;
          }
          state->cv.notify_all();
        });
    if (!started.ok()) {
      std::lock_guard lock(state_->mu);
      state_->finished = true;
      state_->running = false;
    }
  }

  // The atlas baked, once the worker has finished: none when it failed (the glyphs stay lacking).
  std::optional<std::optional<assets::BakedFonts>> take() {
    std::lock_guard lock(state_->mu);
    if (!state_->finished) return std::nullopt;
    state_->finished = false;
    return std::exchange(state_->done, std::nullopt);
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<assets::BakedFonts> done;
    bool finished = false;
    bool running = false;
  };
  JobLauncher& jobs_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

Pixels decode_logo() {
  int w = 0;
  int h = 0;
  int channels = 0;
  unsigned char* data =
      stbi_load_from_memory(assets::logo_png, static_cast<int>(assets::logo_png_size), &w, &h, &channels, 4);
  if (data == nullptr) {
    std::fprintf(stderr, "bundled logo.png must decode: %s\n", stbi_failure_reason());
    std::abort();
  }
  Pixels px{w, h, std::vector<std::uint8_t>(data, data + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(data);
  return px;
}

int run(const std::function<void(GuiApp&)>& prepare) {
  // Workers wake the window once it is there. The registry is read on one while the window opens:
  // the first frame shows what has arrived by then, and the sessions are being read if nothing has.
  DetachedThreadLauncher launcher(wake_window);
  RegistryCache registry;
  registry.read_on_workers(&launcher);
  auto opened = AppWindow::open(install_input_watch);
  if (!opened) {
    std::fprintf(stderr, "Error: %s\n", opened.error().chain().c_str());
    return 1;
  }
  std::unique_ptr<AppWindow> window = std::move(*opened);
  std::signal(SIGTERM, [](int) { stop_requested().store(true); });
  std::signal(SIGINT, [](int) { stop_requested().store(true); });

  // The ports.
  {
    std::lock_guard lock(g_wake_mu);
    g_window_alive = true;
  }
  GtkFilePicker picker;
  PortalTheme system_theme(wake_window);
  XdgOpener opener;
  Ports ports{&core::system_clock(), &launcher, &picker, &system_theme, &opener};
  ports.credentials = platform::make_secret_service_store();

  std::uint64_t frames = 0;  // painted on screen
  std::uint64_t built = 0;   // built, painted or not
  const char* stats_file = std::getenv("TAMSEL_GUI_FRAME_STATS");
  double longest_ms = 0;
  double longest_swap_ms = 0;
  bool first_painted = false;
  bool after_first_done = false;
  {
    GuiApp app = make_gui_app(ports, settings::app_folder());
    app.registry = std::move(registry);
    if (prepare) prepare(app);
    bool continuous = true;
    std::uint64_t shown = 0;
    // The glyphs the frames draw and the atlas lacks: baked on a worker, swapped in between frames.
    FontBaker baker(launcher);
    // The atlas last swapped out: freed by the next bake's worker, or at the end.
    std::unique_ptr<ImFontAtlas> retired;
    while (!glfwWindowShouldClose(window->glfw()) && !stop_requested().load()) {
      if (continuous) {
        glfwPollEvents();
      } else {
        glfwWaitEventsTimeout(kIdleWaitSeconds);
      }
      if (stop_requested().load()) break;
      const auto frame_start = std::chrono::steady_clock::now();
      if (auto baked = baker.take()) {
        if (*baked) {
          retired = window->use_fonts(std::move(**baked));
          g_must_present.store(true);
          longest_swap_ms = std::max(longest_swap_ms, std::chrono::duration<double, std::milli>(
                                                          std::chrono::steady_clock::now() - frame_start)
                                                          .count());
        } else {
          assets::baking_failed();
        }
      }
      window->new_frame();
      app::update(app, window->resources());
      ImGui::Render();
      const std::uint64_t painted = digest(ImGui::GetDrawData());
      if (g_must_present.exchange(false) || painted != shown) {
        window->present(app.palette.ground);
        shown = painted;
        ++frames;
      }
      ++built;

      // A frame that drew a character the atlas lacked is drawn again once the worker has baked it.
      if (auto glyphs = assets::glyphs_to_bake()) baker.start(std::move(*glyphs), std::move(retired));
      if (stats_file != nullptr) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frame_start).count();
        if (first_painted) longest_ms = std::max(longest_ms, ms);
        first_painted = frames > 0;
        write_frame_stats(stats_file, frames, built, longest_ms, longest_swap_ms);
      }
      // What the first frame does not need comes once it is on screen.
      if (frames > 0 && !after_first_done) {
        after_first_done = true;
        window->set_icon();
        keep_heaps_small();
      }
      const bool input = g_pending_input.load() > 0;
      if (input) g_pending_input.fetch_sub(1);
      continuous =
          input || app.repaint_requested || wants_continuous_frames(app) || icons::take_animation_request();
      app.repaint_requested = false;
    }
  }

  {
    std::lock_guard lock(g_wake_mu);
    g_window_alive = false;
  }
  window.reset();
  return 0;
}

}  // namespace tamsel::gui::runner

// The desktop's light or dark preference, from the desktop portal's setting
// org.freedesktop.appearance color-scheme over the session bus: read once at start and again when
// the portal announces a change, on a thread of its own, never per frame. Unknown where no portal
// answers, and where no session bus runs (none is started for it).
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "tamsel/gui/model/ports.hpp"

typedef struct _GMainLoop GMainLoop;
typedef struct _GMainContext GMainContext;

namespace tamsel::gui::runner {

class PortalTheme final : public SystemTheme {
 public:
  // `changed` is called (from the reader's thread) whenever the mode changes.
  explicit PortalTheme(std::function<void()> changed);
  ~PortalTheme() override;
  PortalTheme(const PortalTheme&) = delete;
  PortalTheme& operator=(const PortalTheme&) = delete;

  [[nodiscard]] SystemMode mode() const override { return mode_.load(); }
  // The first reading has ended, answered or not.
  [[nodiscard]] bool settled() const { return settled_.load(); }

  // The portal's value: 1 prefers dark, 2 prefers light, anything else says nothing.
  static SystemMode from_color_scheme(unsigned value);
  void set(SystemMode mode);

 private:
  void run();

  std::atomic<SystemMode> mode_{SystemMode::Unknown};
  std::function<void()> changed_;
  std::atomic<GMainLoop*> loop_{nullptr};
  std::atomic<bool> stop_{false};
  std::atomic<bool> settled_{false};
  std::atomic<GMainContext*> context_{nullptr};  // the reader's, once it has made it
  std::thread thread_;
};

}  // namespace tamsel::gui::runner

// What a feature may ask of the application that hosts it, without seeing it: which screen the
// central area shows and a change of it, the opened session read again or left, the probes the
// screens follow asked again, and the settings saved or the theme changed. The application object implements
// it; a feature's rules and its operations' handlers take it by reference when they need it (and only then).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tamsel::gui {

// The screen of the central area.
struct Route {
  enum class Kind { Overview, Settings, Sessions, Session };
  Kind kind = Kind::Overview;
  std::string folder;  // Session only: the session folder as text

  static Route overview() { return {Kind::Overview, {}}; }
  static Route settings() { return {Kind::Settings, {}}; }
  static Route sessions() { return {Kind::Sessions, {}}; }
  static Route session(std::string folder) { return {Kind::Session, std::move(folder)}; }
  [[nodiscard]] bool is_session() const { return kind == Kind::Session; }
  friend bool operator==(const Route&, const Route&) = default;
};

class Host {
 public:
  // The screen on show.
  [[nodiscard]] virtual const Route& current_route() const = 0;
  // Whether the route shows a session's page and that session is the one opened.
  [[nodiscard]] virtual bool session_on_show() const = 0;
  // Shows `route` from the next frame on.
  virtual void go_to(Route route) = 0;
  // The opened session is read again by the router in this frame; the outcome on show stays.
  virtual void reload_session() = 0;
  // The opened session is forgotten; the router opens whatever the route names next, and the
  // outcome on show stays.
  virtual void leave_session() = 0;
  // Whether this computer holds a key of the opened session is asked again (when no session is
  // open, an answer on its way is dropped).
  virtual void ask_key_again() = 0;
  // The shown session's header names its signers again, as its history's problem (if any) vouches
  // for them.
  virtual void refresh_signers() = 0;
  // After the watcher was (or may have been) installed, started or stopped: whether it runs and what
  // it watches are asked again.
  virtual void watcher_changed() = 0;
  // What the watcher watches is asked again (the overview's card).
  virtual void reload_watched_sessions() = 0;
  // Whether the watcher runs is asked again (the settings screen).
  virtual void ask_watcher_status() = 0;
  // The page of the session in `folder`, as a session picked from a list: from its top, with the
  // outcome on show cleared.
  virtual void open_session(std::string folder) = 0;
  // Writes the application's settings, when they may be written (a failure is dropped).
  virtual void save_settings() = 0;
  // Shows the theme `id` (or the one it falls back to), keeps it as the chosen one and saves that.
  virtual void show_theme(std::string_view id) = 0;
  // While the settings say to follow the desktop's light or dark mode, shows the matching theme.
  virtual void follow_desktop_theme() = 0;
  // Something arrived that the screen shows: another frame is drawn soon.
  virtual void repaint() = 0;

 protected:
  Host() = default;
  Host(const Host&) = default;
  Host(Host&&) = default;
  Host& operator=(const Host&) = default;
  Host& operator=(Host&&) = default;
  ~Host() = default;
};

}  // namespace tamsel::gui

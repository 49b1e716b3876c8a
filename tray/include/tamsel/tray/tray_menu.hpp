// What the tray shows for one outcome of a status poll: its menu, the toasts that announce takes
// the watcher has signed, and the About text. Plain functions of their inputs: no thread, file,
// pipe or bus.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/ops/watcher/daemon_client.hpp"

namespace tamsel::tray {

// One desktop notification: a title and a body, nothing else.
struct Toast {
  std::string title;
  std::string body;

  friend bool operator==(const Toast&, const Toast&) = default;
};

// One entry of the tray's menu.
struct MenuEntry {
  enum class Kind {
    Status,     // a line of text about the watcher; never enabled
    Item,       // a choice with a fixed id
    Separator,  // a line between groups
  };
  Kind kind = Kind::Item;
  std::string id;  // the fixed id of an item; empty for status lines and separators
  std::string label;
  bool enabled = false;

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};
using Menu = std::vector<MenuEntry>;

// The ids of the menu's items.
inline constexpr std::string_view kStartId = "start";
inline constexpr std::string_view kStopId = "stop";
inline constexpr std::string_view kOpenGuiId = "open_gui";
inline constexpr std::string_view kAboutId = "about";
inline constexpr std::string_view kQuitId = "quit";

// The most projects the menu lists one by one; beyond them, one line counts the rest.
inline constexpr std::size_t kMaxProjectLines = 20;

// The menu for a poll's outcome, top to bottom: the status lines ("No daemon running" when the
// watcher did not answer, "No projects being watched", or one "{title} — {n} take{s}" line per
// watched project, for the first kMaxProjectLines of them, then "…and {n} more"), a separator, "Start
// watching" (enabled while no watcher answers) and "Stop watching" (enabled while one does), a separator,
// "Open Quaverlyn", "About", a separator, "Quit". While a Start or Stop runs (`action_running`), Start and
// Stop are both disabled.
Menu build_menu(const std::vector<ops::ProjectStatus>& projects, bool daemon_running, bool action_running);

// For each project's work id, the highest take number the tray has seen: the takes up to it have
// been announced (or were signed before the tray first saw the project).
using LastSequences = std::map<std::string, std::uint64_t>;

// The toast announcing the takes of `project` beyond the one `last_sequences` holds for it: titled
// with the project's title ("Untitled session" without one), with the body "Take {n} signed." for
// one take and "{k} new takes signed (now at take {n})." for several. Nothing for a project not in
// the map or not beyond it.
std::optional<Toast> new_take_toast(const LastSequences& last_sequences, const ops::ProjectStatus& project);

// The most new-take toasts one reply brings; the projects beyond them share one more toast.
inline constexpr std::size_t kMaxTakeToasts = 3;

// The toasts for one successful reply, in the order the projects first appear in it, and the
// map brought up to date. Only the first kMaxTakeToasts projects with new takes get a toast of
// their own; when there are more, one toast titled "New takes signed" says "{n} more sessions have
// new takes." (a notification server is never flooded, however many sessions are watched). A project listed
// twice counts once, at its higher sequence. A take is announced once: a project missing from a reply keeps
// its number, and a lower number in a reply (a session that could not be read at that moment) neither lowers
// it nor counts again later.
std::vector<Toast> announce_new_takes(LastSequences& last_sequences,
                                      const std::vector<ops::ProjectStatus>& projects);

// The body of the About toast: the version line first and the privacy paragraph last.
std::string about_text();

}  // namespace tamsel::tray

// The tray's icon in the desktop's notification area: a StatusNotifierItem exported on the session
// bus with its icon and tooltip, and its menu exported with libdbusmenu. The item registers with
// the desktop's StatusNotifierWatcher whenever one is on the bus; while none is, it says so on
// standard error and stays exported, so that a watcher that appears later still finds it.
//
// Renders only: what the menu and the tooltip say is decided elsewhere. Lives on the thread that
// runs the default GLib main context.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tamsel/core/result.hpp"
#include "tamsel/tray/icon_image.hpp"
#include "tamsel/tray/tray_menu.hpp"

namespace tamsel::tray {

class StatusItem {
 public:
  // Called with the id of the menu item the user chose.
  using MenuHook = std::function<void(const std::string& id)>;

  // Connects to the session bus, exports the item (icon from `icon`, empty menu and tooltip) and
  // starts looking for the desktop's StatusNotifierWatcher.
  static Result<std::unique_ptr<StatusItem>> create(const IconImage& icon, MenuHook on_menu);

  // Withdraws the item and its menu from the bus.
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Shows `menu`; nothing is sent when it equals the menu shown.
  void set_menu(const Menu& menu);

  // Shows `text` as the tooltip's title; nothing is sent when it is unchanged.
  void set_tooltip(const std::string& text);

  // The item's name on the bus: "org.kde.StatusNotifierItem-{pid}-1".
  [[nodiscard]] const std::string& bus_name() const;

  struct State;

 private:
  explicit StatusItem(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A menu label in the form the menu protocol reads: every underscore doubled, so that none is
// taken for the mark of an access key.
std::string menu_label(std::string_view text);

}  // namespace tamsel::tray

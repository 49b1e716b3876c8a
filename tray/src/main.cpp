// tamsel-tray: the notification-area program. Takes no arguments.
#include "tamsel/tray/tray_app.hpp"

int main() {
  return tamsel::tray::run_tray();
}

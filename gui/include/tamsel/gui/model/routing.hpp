// Which screen the central area shows, and keeping the opened session in step with it: the
// router's decisions and the header's and side panel's navigation, without any drawing.
#pragma once

#include <string>

#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui {

// For a session page: reads the route's folder on a worker when it is not the one loaded (or a
// result asked for a reload); when the read arrives, remembers the session or the error text and
// starts the page's checks (signing key, watcher, history). The history check waits while another
// operation runs, so that no result is lost; a reload asked for by a result keeps that result's
// outcome on screen and checks nothing. While the session is shown, follows changes of its files.
// Does nothing for other routes.
void sync_opened_session(GuiApp& app);

// The header's three buttons, as clicked in one frame. `start_route` is the route at the start of
// the frame.
struct HeaderClicks {
  bool help = false;
  bool settings = false;
  bool overview = false;
  bool about = false;  // the logo: opens the About window
};
void on_header_clicks(GuiApp& app, const HeaderClicks& clicks, const Route& start_route);

// A session picked in the side panel or the session list: show its page.
void show_session(GuiApp& app, std::string folder);

}  // namespace tamsel::gui

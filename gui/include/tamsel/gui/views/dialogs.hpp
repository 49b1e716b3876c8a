// The application's own modal layer, with which every dialog is drawn: a scrim over the whole
// window and, centred on it, a card of fixed width with a heading (kicker above a title), a rule, a
// body, a second rule and a row of actions. Dialogs stack in the order they are drawn; Escape and a
// click on the backdrop close only the topmost one, and Enter fires only the topmost dialog's main
// action, never in the frame in which that dialog opened.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tamsel/gui/model/help_tab.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::dialogs {

enum class BodyKind {
  Content,             // disabled while an operation runs
  ContentThenWorking,  // the same, then "Working…" while an operation runs
  Plain,               // never disabled (read-only windows)
};

struct DialogSpec {
  const char* id = "";  // fixed and distinct per dialog
  std::string kicker;
  Color kicker_color;
  std::string title;
  float width = 520;
  std::optional<Stroke> rule;  // the first rule and the card's outline; none: the defaults
  BodyKind body = BodyKind::Content;
  float body_margin_y = 20;
  bool busy = false;
  // The failure of an operation this dialog started, shown under its body.
  std::optional<std::string> error;
};

// The frame of a dialog over the running operation `jobs`: its `id`, the kicker in `kicker_color` above the
// title, its width; busy while an operation runs, and showing the failure of the operation started from it
// (`from`; None: it starts none). The rest as DialogSpec has it.
DialogSpec dialog_spec(const Jobs& jobs, const char* id, std::string kicker, Color kicker_color,
                       std::string title, float width, JobDialog from = JobDialog::None);

// Draws one open dialog in this frame. `close` (and an Enter action) may run at the end of the
// frame: they must not refer to anything that lives only during this call. `close` is called when the
// backdrop is clicked (at once) or Escape is pressed while this is the topmost dialog (at the end of the
// frame). Returns whether the backdrop closed it in this frame. `actions` adds the dialog's buttons from the
// right edge leftwards (the first one is rightmost).
bool dialog_window(const Palette& p, const DialogSpec& spec, const std::function<void()>& body,
                   const std::function<void(widgets::RightToLeft&)>& actions, std::function<void()> close);

// Vertical space of `height` on top of the style's item spacing.
void gap(float height);

// Inside an action row: makes `fire` the dialog's main action for the Enter key while `enabled`.
void main_action_on_enter(bool enabled, std::function<void()> fire);

// After every dialog of the frame is drawn: Escape closes the topmost dialog unless a popup menu is
// open; Enter fires its main action unless it opened in this frame.
void end_frame();

// The kicker and the title of a dialog.
void dialog_heading(const Palette& p, const std::string& kicker, Color kicker_color,
                    const std::string& title);

// The Help window's body: tabs App, Background Service, Evidence and their sections.
void help_body(const Palette& p, HelpTab& tab);

// The action row of Help and About: one "Close" button.
void close_button_row(const Palette& p, widgets::RightToLeft& row, bool& open);

// The Help window, while `open` is set; `tab` is the tab it shows.
void show_help(const Jobs& jobs, const Palette& p, bool& open, HelpTab& tab);

}  // namespace tamsel::gui::dialogs

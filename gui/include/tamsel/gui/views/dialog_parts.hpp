// The pieces the session dialogs are built of, so that every dialog reads alike: the intro text,
// field labels, quiet notes, check boxes, passphrase fields, and the row of buttons a dialog's model
// describes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tamsel/gui/model/dialog_actions.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/secret_input.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui::dialogs {

// A wrapping label in the body font, ink at 0.8 (or at `alpha`).
void intro_text(const Palette& p, std::string_view text, double alpha = 0.8);
// An upper-cased field label at 11 px, ink at 0.53.
void field_label(const Palette& p, std::string_view text);
// A wrapping label in ink at the palette's text_3 + 0.08.
void quiet_note(const Palette& p, std::string_view text);
// The colour of quiet texts: ink at text_3 + 0.08 (at most 1).
Color quiet_color(const Palette& p);

// A check box with its label, its box sized to the text beside it.
void checkbox(std::string_view label, bool& value);

// A masked single-line field on a secret buffer the application owns. When the field is no longer
// being edited the toolkit's own copies of its text (edit buffers, undo history, queued keystrokes)
// are overwritten with zeros. Outlined as text fields are (widgets::field_outline).
void secret_field(const Palette& p, const char* id, SecretInput& secret, std::string_view hint);
// Overwrites the toolkit's copies of a secret field's text now; for the moment a dialog with
// secret fields closes.
void wipe_secret_field_state();

// Draws a dialog's row of buttons from the right edge: the main button (primary or danger look,
// dimmed when not enabled, its hover text) then the second button. `main` runs on a click while
// the main action acts, and on Enter when the row says so; `secondary` on a click of the other.
void action_row(const Palette& p, widgets::RightToLeft& row, const ActionRow& actions,
                const std::function<void()>& main, const std::function<void()>& secondary);

}  // namespace tamsel::gui::dialogs

// What a dialog's row of buttons shows in one frame, decided by the dialog's model so that its
// drawing only renders it: the main button (its label, look, whether it is drawn, looks enabled
// and acts, its hover text, whether Enter fires it) and the label of the button beside it.
#pragma once

#include <optional>
#include <string>

namespace tamsel::gui {

enum class ButtonLook { Primary, Danger };

struct MainAction {
  std::string label;
  ButtonLook look = ButtonLook::Primary;
  bool drawn = true;
  bool enabled = false;  // drawn as enabled
  bool acts = false;     // a click starts it now
  std::optional<std::string> hover;
  bool on_enter = false;  // the Enter key starts it too, while it acts
  friend bool operator==(const MainAction&, const MainAction&) = default;
};

struct ActionRow {
  MainAction main;
  std::string secondary;  // always enabled; never stops a running operation
  friend bool operator==(const ActionRow&, const ActionRow&) = default;
};

}  // namespace tamsel::gui

// What the four key dialogs hold while they are open: which one is shown and what was typed or
// chosen in it. Passphrases live in SecretInput buffers, wiped when a dialog closes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tamsel/gui/model/secret_input.hpp"

namespace tamsel::gui {

struct KeyDialogsState {
  bool move_machine_open = false;
  std::string machine_name;
  bool wipe_old_key = false;
  bool new_key_open = false;
  std::string credit_name;
  bool backup_open = false;
  SecretInput backup_passphrase;
  SecretInput backup_passphrase_confirm;
  bool restore_open = false;
  std::optional<std::filesystem::path> restore_file;
  SecretInput restore_passphrase;
};

}  // namespace tamsel::gui

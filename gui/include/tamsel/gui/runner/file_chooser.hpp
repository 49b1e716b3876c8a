// The native file pickers: GTK 3's GtkFileChooserNative, which goes through the desktop portal
// where one runs. Modal on the window's thread.
#pragma once

#include "tamsel/gui/model/ports.hpp"

namespace tamsel::gui::runner {

class GtkFilePicker final : public FilePicker {
 public:
  std::optional<std::filesystem::path> pick_folder(const PickRequest& request) override;
  std::optional<std::filesystem::path> pick_open_file(const PickRequest& request) override;
  std::optional<std::filesystem::path> pick_save_file(const PickRequest& request) override;
};

}  // namespace tamsel::gui::runner

// What the new-session wizard holds across its two steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::gui {

struct NewSessionWizardState {
  bool details_open = false;
  bool layout_open = false;
  std::optional<std::filesystem::path> folder;
  std::string name;
  std::string credit;
  bool keep_full_copies = true;
  std::vector<std::filesystem::path> found_project_files;
  std::size_t layout_choice = 0;
  std::string subdirectory_name;
  // Grows whenever the folder changes or the wizard is closed. An operation the wizard starts
  // remembers the generation and folder it was started for; a result that no longer matches them
  // does not touch the wizard.
  std::uint64_t generation = 0;
  std::optional<std::uint64_t> job_generation;
  std::optional<std::filesystem::path> job_folder;
};

}  // namespace tamsel::gui

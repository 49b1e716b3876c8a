// Test helper: the native file pickers, answered by the test. Each request is kept; each pick takes
// the next scripted answer of its kind (nothing, like a cancelled dialog, when none is left).
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "tamsel/gui/model/ports.hpp"

namespace tamsel::gui::testing {

class ScriptedPicker final : public FilePicker {
 public:
  enum class Kind { Folder, OpenFile, SaveFile };
  struct Asked {
    Kind kind;
    PickRequest request;
  };

  std::optional<std::filesystem::path> pick_folder(const PickRequest& request) override {
    return answer(Kind::Folder, request);
  }
  std::optional<std::filesystem::path> pick_open_file(const PickRequest& request) override {
    return answer(Kind::OpenFile, request);
  }
  std::optional<std::filesystem::path> pick_save_file(const PickRequest& request) override {
    return answer(Kind::SaveFile, request);
  }

  // Answers in order; std::nullopt stands for a cancelled dialog.
  std::deque<std::optional<std::filesystem::path>> answers;
  std::vector<Asked> asked;

 private:
  std::optional<std::filesystem::path> answer(Kind kind, const PickRequest& request) {
    asked.push_back({kind, request});
    if (answers.empty()) return std::nullopt;
    auto next = answers.front();
    answers.pop_front();
    return next;
  }
};

}  // namespace tamsel::gui::testing

// Test helper: the two ports a person answers, scripted: a file picker that hands back the answers
// a test queued (recording what it was asked), and an opener that records what it was asked to open.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "tamsel/gui/model/ports.hpp"

namespace tamsel::gui::testing {

class ScriptedPicker final : public FilePicker {
 public:
  enum class Kind { Folder, OpenFile, SaveFile };

  // The next pick answers `path` (nothing: the user cancels).
  void answer(std::optional<std::filesystem::path> path) { answers_.push_back(std::move(path)); }

  std::optional<std::filesystem::path> pick_folder(const PickRequest& request) override {
    return next(Kind::Folder, request);
  }
  std::optional<std::filesystem::path> pick_open_file(const PickRequest& request) override {
    return next(Kind::OpenFile, request);
  }
  std::optional<std::filesystem::path> pick_save_file(const PickRequest& request) override {
    return next(Kind::SaveFile, request);
  }

  std::vector<PickRequest> asked;
  std::vector<Kind> kinds;  // of each request asked, in order

 private:
  std::optional<std::filesystem::path> next(Kind kind, const PickRequest& request) {
    asked.push_back(request);
    kinds.push_back(kind);
    if (answers_.empty()) return std::nullopt;
    auto a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  std::deque<std::optional<std::filesystem::path>> answers_;
};

// Records the files it is asked to open (from any thread) and opens nothing.
class RecordingOpener final : public Opener {
 public:
  Status open(const std::filesystem::path& path) override {
    std::lock_guard lock(mu_);
    opened_.push_back(path);
    return {};
  }
  std::vector<std::filesystem::path> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  std::mutex mu_;
  std::vector<std::filesystem::path> opened_;
};

}  // namespace tamsel::gui::testing

// The kinds of operation the application waits for, and what a running one is called on screen (the
// texts themselves are in the table of operations, operations.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsel::gui {

// The kind of the awaited operation (stored as one byte; None is 255).
enum class JobKind : std::uint8_t {
  SignTake = 0,
  CheckHistory = 1,
  MoveToNewMachine = 2,
  StartNewKey = 3,
  BackUpKey = 4,
  RestoreKey = 5,
  StopTracking = 6,
  Rename = 7,
  CheckStorage = 8,
  SaveStorageSettings = 9,
  RemoveSavedCopies = 10,
  OpenCertificate = 11,
  BuildEvidencePack = 12,
  Relink = 13,
  RemoveFromList = 14,
  ToggleWatcher = 15,
  SetAutoWatch = 16,
  SetSigningInterval = 17,
  None = 255,
};

// The two lines a running operation of a known kind shows.
struct RunningTexts {
  std::string_view title;
  std::string_view second_line;
};

// The texts of a running operation; nothing for None or a value outside the table of operations.
std::optional<RunningTexts> running_texts(JobKind kind);

// The hover text of every running operation.
inline constexpr std::string_view kRunningHover = "Runs in the background; the app never blocks.";

// The line a successful operation of this kind may show under its outcome; nothing when the kind
// has none.
std::optional<std::string_view> after_success_text(JobKind kind);

}  // namespace tamsel::gui

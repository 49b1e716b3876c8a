// The one message each operation started from the desktop application sends back to the window's
// frame loop: which operation finished, and its outcome (a value or the error to show).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/verify.hpp"

namespace tamsel::ops {

// The two texts of a signed take: "Saved {} file(s)." and "Saved and signed as ledger entry {}.".
struct TakeSignedTexts {
  std::string summary;
  std::string status;
  friend bool operator==(const TakeSignedTexts&, const TakeSignedTexts&) = default;
};

// A result shown as a headline with a detail line below it.
struct HeadlineDetail {
  std::string headline;
  std::string detail;
  friend bool operator==(const HeadlineDetail&, const HeadlineDetail&) = default;
};

// Every kind of finished operation, in this order. Each carries its value or the chained error.
// Kinds whose value is still `Status` get their value record when the operation that sends them is
// built.
struct JobResult {
  struct TakeSigned {
    Result<TakeSignedTexts> result;
  };
  struct HistoryChecked {
    Result<core::ChainReport> result;
  };
  struct HistoryDeleted {
    Status result;
  };
  struct KeyRotated {
    Result<HeadlineDetail> result;
  };
  struct IdentityRecovered {
    Result<HeadlineDetail> result;
  };
  struct KeyBackedUp {
    Result<std::filesystem::path> result;  // the backup file
  };
  struct KeyRestored {
    Result<bool> result;  // the key was already present
  };
  struct Renamed {
    Result<std::string> result;  // the trimmed name
  };
  struct DawFilesScanned {
    Result<std::vector<std::filesystem::path>> result;
  };
  struct ProjectCreated {
    Result<core::InitOutcome> result;
  };
  struct ProjectAdded {
    Result<std::string> result;  // the session folder as text
  };
  struct StorageScanned {
    Status result;
  };
  struct StorageSettingsSaved {
    Status result;
  };
  struct CopiesRemoved {
    Result<std::uint64_t> result;  // bytes freed
  };
  struct CertificatePreviewOpened {
    Status result;
  };
  struct EvidencePackBuilt {
    Result<std::filesystem::path> result;  // the pack folder
  };
  struct SessionRelinked {
    Result<std::string> result;  // the new folder as text
  };
  struct SessionRemoved {
    Status result;
  };
  struct SweepFinished {
    Status result;
  };
  struct WatcherToggled {
    Result<bool> result;  // the requested state
  };
  struct FolderWatchToggled {
    Result<bool> result;  // the requested state
  };
  struct IntervalApplied {
    Result<std::uint64_t> result;  // sessions changed
  };

  using Variant = std::variant<TakeSigned, HistoryChecked, HistoryDeleted, KeyRotated, IdentityRecovered,
                               KeyBackedUp, KeyRestored, Renamed, DawFilesScanned, ProjectCreated,
                               ProjectAdded, StorageScanned, StorageSettingsSaved, CopiesRemoved,
                               CertificatePreviewOpened, EvidencePackBuilt, SessionRelinked, SessionRemoved,
                               SweepFinished, WatcherToggled, FolderWatchToggled, IntervalApplied>;

  Variant value;

  template <typename Kind, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Kind>, JobResult>>>
  JobResult(Kind kind) : value(std::move(kind)) {}  // NOLINT(google-explicit-constructor)

  // The kind held, when it is `Kind`; else null.
  template <typename Kind>
  [[nodiscard]] const Kind* get_if() const {
    return std::get_if<Kind>(&value);
  }
};

}  // namespace tamsel::ops

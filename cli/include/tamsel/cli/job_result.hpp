// The one message every operation started by the desktop application sends back to the window's
// frame loop: a variant per operation, each carrying the operation's success value or its error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tamsel/core/result.hpp"

namespace tamsel::ops {

// A headline and a line of detail, e.g. of a signed take or a new key.
struct TwoTexts {
  std::string first;
  std::string second;
  friend bool operator==(const TwoTexts&, const TwoTexts&) = default;
};

// What a check of every session found.
struct SweepSummary {
  std::vector<std::pair<std::string, std::string>> failures;  // session and what failed
  std::uint64_t sessions_verified = 0;
  std::uint64_t sessions_unreachable = 0;
  friend bool operator==(const SweepSummary&, const SweepSummary&) = default;
};

struct JobResult {
  struct TakeSigned {
    Result<TwoTexts> result;  // summary and status line
  };
  // HistoryChecked (a chain report) is added with the history checks.
  struct HistoryDeleted {
    Status result;
  };
  struct KeyRotated {
    Result<TwoTexts> result;  // headline and detail
  };
  struct IdentityRecovered {
    Result<TwoTexts> result;  // headline and detail
  };
  struct KeyBackedUp {
    Result<std::filesystem::path> result;  // the backup file
  };
  struct KeyRestored {
    Result<bool> result;  // whether the key was already present
  };
  struct Renamed {
    Result<std::string> result;  // the trimmed name
  };
  struct DawFilesScanned {
    Result<std::vector<std::filesystem::path>> result;
  };
  // ProjectCreated (the outcome of initialising a project) is added with the session operations.
  struct ProjectAdded {
    Result<std::string> result;  // the session folder
  };
  // StorageScanned (a storage scan) is added with the storage check.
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
    Result<std::string> result;  // the new folder
  };
  struct SessionRemoved {
    Status result;
  };
  struct SweepFinished {
    SweepSummary summary;  // never an error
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

  std::variant<TakeSigned, HistoryDeleted, KeyRotated, IdentityRecovered, KeyBackedUp, KeyRestored, Renamed,
               DawFilesScanned, ProjectAdded, StorageSettingsSaved, CopiesRemoved, CertificatePreviewOpened,
               EvidencePackBuilt, SessionRelinked, SessionRemoved, SweepFinished, WatcherToggled, FolderWatchToggled,
               IntervalApplied>
      value;
};

}  // namespace tamsel::ops

// The one message each operation started from the desktop application sends back to the window's
// frame loop: which operation finished, and its outcome (a value or the error to show).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tamsel/core/config.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/verify.hpp"

namespace tamsel::ops {

// The two texts of a signed take: "Saved {} file(s)." and "Saved and signed as ledger entry {}.";
// and the incomplete last line the take cut off the ledger before signing, if it cut one.
struct TakeSignedTexts {
  std::string summary;
  std::string status;
  std::optional<core::TornTail> repaired;
  friend bool operator==(const TakeSignedTexts&, const TakeSignedTexts&) = default;
};

// A result shown as a headline with a detail line below it.
struct HeadlineDetail {
  std::string headline;
  std::string detail;
  friend bool operator==(const HeadlineDetail&, const HeadlineDetail&) = default;
};

// One saved copy that no kept take protects.
struct RemovalCandidate {
  // The object's file name in the `objects` folder: the SHA-256 of its content as 64 lowercase hex.
  std::string object_name;
  // (entry `timestamp_local`, reference `local_path`) for every reference to this content, in
  // ledger order.
  std::vector<std::pair<std::string, std::string>> occurrences;
  // The `byte_size` of the first reference to this content.
  std::uint64_t byte_size = 0;

  friend bool operator==(const RemovalCandidate&, const RemovalCandidate&) = default;
};

// What a storage scan found.
struct StorageScan {
  core::RetentionPolicy retention_policy;
  std::vector<RemovalCandidate> candidates;  // in the order their content first appears in the ledger
  std::uint64_t objects_bytes = 0;           // the content store's size
  std::uint64_t eligible_bytes = 0;          // the sum of the candidates' sizes

  friend bool operator==(const StorageScan&, const StorageScan&) = default;
};

// What a check of every registered session found.
struct SweepSummary {
  // (display name, problem text) for every session whose chain failed, in registry order.
  std::vector<std::pair<std::string, std::string>> failures;
  std::uint64_t sessions_verified = 0;     // opened and verified, failed ones included
  std::uint64_t sessions_unreachable = 0;  // could not be opened

  friend bool operator==(const SweepSummary&, const SweepSummary&) = default;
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
    Result<StorageScan> result;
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

// Reading a project's ledger file: its entries, and a torn (cut-short, unterminated) last line
// reported as data rather than as an error; the whole file at once, in chunks, or only its end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/error.hpp"
#include "tamsel/core/ledger_entry.hpp"

namespace tamsel::core {

// The last line of an unterminated ledger that does not read.
struct TornTail {
  std::uint64_t line_number = 0;  // 1-based, blank lines counted
  std::string error;              // the reader's fault text ("... at line 1 column C")
  std::string raw;                // the line as read, untrimmed
  friend bool operator==(const TornTail&, const TornTail&) = default;
};

struct LedgerRead {
  std::vector<LedgerEntry> entries;
  std::optional<TornTail> torn_tail;
};

// What reading a whole ledger in chunks found besides its entries.
struct LedgerScan {
  std::uint64_t size = 0;               // bytes read
  std::uint64_t lines = 0;              // lines read, blank ones and a torn tail included
  std::uint64_t entries = 0;            // entries read
  bool ends_with_line_feed = false;     // false for an empty file
  std::uint64_t last_entry_offset = 0;  // where the line of the last entry begins
  std::uint64_t last_entry_line = 0;    // its 1-based line number
  std::optional<TornTail> torn_tail;
};

// The end of a ledger file, read backwards from its last byte.
struct LedgerEnd {
  std::uint64_t size = 0;            // bytes in the file
  bool ends_with_line_feed = false;  // false for an empty file
  // The last complete entry: the last line that is not blank, or the one before it when that is a
  // torn tail. Absent when there is none, or when `unreadable` is set.
  std::optional<LedgerEntry> last;
  std::uint64_t last_offset = 0;  // where its line begins
  // The text and the reader's fault of an unterminated last line that does not read (what the whole
  // reader reports as the torn tail; its line number is not known from the end).
  std::optional<std::string> torn_raw;
  std::string torn_error;
  // The reader's fault for a terminated last line that does not read, which makes the whole ledger
  // unreadable (the whole reader's MalformedLedgerLine).
  std::optional<std::string> unreadable;
};

namespace store {

// Reads the ledger at `path`. A missing file is an empty ledger. Io when the file exists but cannot
// be read as UTF-8 text; MalformedLedgerLine for the first line that does not read and is not a
// torn tail. Takes no lock. Lines are read on all available cores.
CoreResult<LedgerRead> read_ledger(const std::filesystem::path& path);

// The same over a text already read; `path` only names the file in errors.
CoreResult<LedgerRead> read_ledger_text(std::string_view text, const std::filesystem::path& path);

// Reads the ledger open at `fd` from its start to its end, as read_ledger does, but hands its
// entries over in consecutive chunks, in file order, so that only one chunk (a few MiB of text) is
// held at a time; `take` may keep or move what it is given. Errors as read_ledger's (the same error
// for the same file), for a file whose first chunks may already have been handed over.
CoreResult<LedgerScan> scan_ledger(int fd, const std::filesystem::path& path,
                                   const std::function<void(std::vector<LedgerEntry>&)>& take);

// The same for the ledger at `path`, opened as read_ledger opens it: a missing file is an empty
// ledger.
CoreResult<LedgerScan> scan_ledger(const std::filesystem::path& path,
                                   const std::function<void(std::vector<LedgerEntry>&)>& take);

// Reads only the end of the ledger open at `fd`: backwards from its last byte to the last complete
// entry (blank lines and a torn tail skipped), or to the terminated last line that does not read.
// Only the lines looked at are tested as UTF-8. Io on a failed read or invalid UTF-8.
CoreResult<LedgerEnd> read_ledger_end(int fd, const std::filesystem::path& path);

}  // namespace store
}  // namespace tamsel::core

// Reading a project's ledger file: its entries, and a torn (cut-short, unterminated) last line
// reported as data rather than as an error.
#pragma once

#include <cstdint>
#include <filesystem>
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

namespace store {

// Reads the ledger at `path`. A missing file is an empty ledger. Io when the file exists but cannot
// be read as UTF-8 text; MalformedLedgerLine for the first line that does not read and is not a
// torn tail. Takes no lock.
CoreResult<LedgerRead> read_ledger(const std::filesystem::path& path);

// The same over a text already read; `path` only names the file in errors.
CoreResult<LedgerRead> read_ledger_text(std::string_view text, const std::filesystem::path& path);

}  // namespace store
}  // namespace tamsel::core

#include "tamsel/core/ledger_reader.hpp"

#include <sys/stat.h>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::core::store {

CoreResult<LedgerRead> read_ledger_text(std::string_view text, const std::filesystem::path& path) {
  const bool ends_with_line_feed = !text.empty() && text.back() == '\n';
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }

  LedgerRead out;
  out.entries.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (utf8::is_blank(line)) continue;
    auto entry = LedgerEntry::deserialize(line);
    if (entry.ok()) {
      out.entries.push_back(std::move(entry).value());
      continue;
    }
    const std::uint64_t number = i + 1;
    if (i + 1 == lines.size() && !ends_with_line_feed) {
      out.torn_tail = TornTail{number, entry.error().message, std::string(line)};
      break;
    }
    return CoreError::malformed_ledger_line(path, number, entry.error().message);
  }
  return out;
}

CoreResult<LedgerRead> read_ledger(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LedgerRead{};
  auto text = fsutil::read_text_file(path);
  if (!text.ok()) return std::move(text).error();
  return read_ledger_text(*text, path);
}

}  // namespace tamsel::core::store

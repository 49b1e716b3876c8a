/*
 * Reads a ledger from a given place onwards and hands each entry to a callback, so a caller can
 * pick up what was appended since its last read. The file is read in chunks and cut at line feeds;
 * take_line parses one line and moves out.end past it. Entries before a faulty line have already
 * been visited when the error comes back.
 */
#include "tamsel/core/ledger_follow.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::core::store {

namespace {

constexpr std::size_t kChunk = 1 << 20;

}  // namespace

CoreResult<LedgerFollow> follow_ledger(const std::filesystem::path& path, LedgerPlace from,
                                       const std::function<void(LedgerEntry&&, LedgerPlace)>& visit) {
  LedgerFollow out;
  out.end = from;
  auto opened = fsutil::open_regular_file(path, O_RDONLY);
  if (!opened.ok()) {
    // A missing ledger counts as having nothing new: the end stays at `from`.
    if (opened.error().source.os_code == ENOENT) return out;
    return std::move(opened).error();
  }
  const UniqueFd fd = std::move(opened).value();
  if (::lseek(fd.get(), static_cast<off_t>(from.offset), SEEK_SET) < 0)
    return CoreError::io_errno(path, errno);

  // One line: a line that does not read is the torn tail only when it is the last and unterminated.
  auto take_line = [&](std::string_view line, bool terminated) -> CoreStatus {
    if (!utf8::is_valid(line)) return CoreError::io(path, IoError::invalid_utf8());
    // Counted before the carriage return is dropped, so that the offset matches the file: "{}\r\n"
    // moves it by 4.
    const std::uint64_t consumed = line.size() + (terminated ? 1 : 0);
    if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8::is_blank(line)) {
      auto entry = LedgerEntry::deserialize(line);
      if (!entry.ok()) {
        if (terminated) return CoreError::malformed_ledger_line(path, out.end.line, entry.error().message);
        // out.end stays at the start of this line, so a later call from there reads it again in
        // full.
        out.torn_tail = TornTail{out.end.line, entry.error().message, std::string(line)};
        return {};
      }
      visit(std::move(entry).value(), out.end);
    }
    out.end.offset += consumed;
    // An unterminated line that reads moves only the offset. If its line feed arrives later, the
    // next call takes that as an empty line and counts it then.
    if (terminated) ++out.end.line;
    return {};
  };

  std::string pending;  // the start of a line not yet ended
  std::vector<char> buf(kChunk);
  for (;;) {
    const ssize_t n = fsutil::read_some(fd.get(), buf.data(), buf.size());
    if (n < 0) return CoreError::io_errno(path, errno);
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    for (std::size_t lf; (lf = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(lf + 1)) {
      CoreStatus taken;
      if (pending.empty()) {
        taken = take_line(chunk.substr(0, lf), true);
      } else {
        pending.append(chunk.substr(0, lf));
        taken = take_line(pending, true);
        pending.clear();
      }
      if (!taken.ok()) return std::move(taken).error();
    }
    pending.append(chunk);
  }
  if (!pending.empty()) {
    if (auto taken = take_line(pending, false); !taken.ok()) return std::move(taken).error();
  }
  return out;
}

}  // namespace tamsel::core::store

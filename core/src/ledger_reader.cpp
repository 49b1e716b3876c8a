#include "tamsel/core/ledger_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/parallel.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::core::store {
namespace {

// Lines per chunk below which reading them on more threads costs more than it saves.
constexpr std::size_t kLinesPerThread = 256;

// Bytes read at a time by scan_ledger and read_ledger_end.
constexpr std::size_t kScanBlock = std::size_t{4} << 20;
constexpr std::size_t kEndBlock = std::size_t{16} << 10;

// A line without its line feed, and without a carriage return before that line feed.
std::string_view terminated_line(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// Cuts `text` after every line feed. The text after the last line feed is a line only when it is
// not empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(terminated_line(text.substr(start, lf - start)));
    start = lf + 1;
  }
  return lines;
}

// The entries of consecutive lines, up to the first non-blank line that does not read.
struct ParsedLines {
  std::vector<LedgerEntry> entries;
  std::optional<std::size_t> failed;  // index of the first line that does not read
  std::string fault;                  // the reader's fault text for it
};

ParsedLines parse_range(std::span<const std::string_view> lines) {
  ParsedLines out;
  out.entries.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (utf8::is_blank(lines[i])) continue;
    auto entry = LedgerEntry::deserialize(lines[i]);
    if (!entry.ok()) {
      out.failed = i;
      out.fault = std::move(entry).error().message;
      break;
    }
    out.entries.push_back(std::move(entry).value());
  }
  return out;
}

// Reads the lines on all available cores in consecutive chunks; the chunks are joined in order, so
// the result is the one a single pass would give.
ParsedLines parse_lines(std::span<const std::string_view> lines) {
  const unsigned threads = parallel::available_threads();
  if (threads <= 1 || lines.size() < 2 * kLinesPerThread) return parse_range(lines);
  const std::size_t chunks = std::min<std::size_t>(std::size_t{threads} * 8, lines.size() / kLinesPerThread);
  std::vector<ParsedLines> parts(chunks);
  parallel::for_each_chunk(chunks, threads, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t from = lines.size() * k / chunks;
      const std::size_t to = lines.size() * (k + 1) / chunks;
      parts[k] = parse_range(lines.subspan(from, to - from));
      if (parts[k].failed) *parts[k].failed += from;
    }
  });
  ParsedLines out = std::move(parts[0]);
  for (std::size_t k = 1; k < chunks && !out.failed; ++k) {
    std::move(parts[k].entries.begin(), parts[k].entries.end(), std::back_inserter(out.entries));
    out.failed = parts[k].failed;
    out.fault = std::move(parts[k].fault);
  }
  return out;
}

// Frees the entries of one chunk of a ledger on a thread of its own while the next chunk is read:
// an entry holds a dozen texts, and freeing a chunk's worth of them costs about half as much as
// reading them on every core.
class Releaser {
 public:
  Releaser() = default;
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  ~Releaser() { wait(); }

  void release(std::vector<LedgerEntry>&& entries) {
    wait();
    if (entries.empty()) return;  // taken over by the caller: nothing to free
    try {
      thread_ = std::thread([dead = std::move(entries)]() mutable { dead.clear(); });
    } catch (const std::system_error&) {
      entries.clear();  // no thread to be had: freed here
    }
  }

 private:
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread thread_;
};

// The index of the last line before `end` that is not blank.
std::optional<std::size_t> last_non_blank(std::span<const std::string_view> lines, std::size_t end) {
  while (end > 0) {
    --end;
    if (!utf8::is_blank(lines[end])) return end;
  }
  return std::nullopt;
}

}  // namespace

CoreResult<LedgerRead> read_ledger_text(std::string_view text, const std::filesystem::path& path) {
  const bool ends_with_line_feed = !text.empty() && text.back() == '\n';
  const std::vector<std::string_view> lines = split_lines(text);
  ParsedLines parsed = parse_lines(lines);
  LedgerRead out;
  out.entries = std::move(parsed.entries);
  if (parsed.failed) {
    const std::size_t i = *parsed.failed;
    if (i + 1 == lines.size() && !ends_with_line_feed) {
      out.torn_tail = TornTail{i + 1, std::move(parsed.fault), std::string(lines[i])};
    } else {
      return CoreError::malformed_ledger_line(path, i + 1, std::move(parsed.fault));
    }
  }
  return out;
}

CoreResult<LedgerRead> read_ledger(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LedgerRead{};
  auto text = fsutil::read_text_file(path, fsutil::kNoSizeLimit);
  if (!text.ok()) return std::move(text).error();
  return read_ledger_text(*text, path);
}

CoreResult<LedgerScan> scan_ledger(int fd, const std::filesystem::path& path,
                                   const std::function<void(std::vector<LedgerEntry>&)>& take) {
  LedgerScan scan;
  Releaser releaser;
  std::string buffer;  // the bytes read and not yet cut into lines: a line without its line feed yet
  std::uint64_t buffer_offset = 0;  // where `buffer` begins in the file
  std::vector<char> block(kScanBlock);
  // A line that does not read (and is no torn tail) fails the read, but only once the rest of the
  // file has been read and found valid UTF-8: a failed read or invalid text anywhere in the file
  // comes first, as when the file is read whole.
  std::optional<CoreError> malformed;
  bool at_end = false;
  while (!at_end) {
    const ssize_t n = fsutil::read_some(fd, block.data(), block.size());
    if (n < 0) return CoreError::io_errno(path, errno);
    at_end = n == 0;
    buffer.append(block.data(), static_cast<std::size_t>(n));
    scan.size += static_cast<std::uint64_t>(n);

    // The complete lines of this chunk; at the end, an unterminated last line as well.
    std::size_t cut = at_end ? buffer.size() : buffer.rfind('\n');
    if (cut == std::string::npos) continue;
    if (!at_end) ++cut;
    const std::string_view text(buffer.data(), cut);
    // A line feed cannot occur inside a multi-byte character, so chunks cut after one are valid
    // UTF-8 exactly when the whole file is.
    if (!utf8::is_valid(text)) return CoreError::io(path, IoError::invalid_utf8());
    if (malformed) {
      buffer.erase(0, cut);
      continue;
    }
    const std::vector<std::string_view> lines = split_lines(text);
    ParsedLines parsed = parse_lines(lines);
    const std::size_t good_end = parsed.failed ? *parsed.failed : lines.size();
    if (auto last = last_non_blank(lines, good_end); last && !parsed.entries.empty()) {
      scan.last_entry_offset = buffer_offset + static_cast<std::uint64_t>(lines[*last].data() - text.data());
      scan.last_entry_line = scan.lines + *last + 1;
    }
    scan.entries += parsed.entries.size();
    if (!parsed.entries.empty()) take(parsed.entries);
    if (parsed.failed) {
      const std::size_t i = *parsed.failed;
      const std::uint64_t line_number = scan.lines + i + 1;
      // Only the file's unterminated last line can be a torn tail; at this point `at_end` says
      // whether the lines of this chunk include it.
      if (at_end && i + 1 == lines.size() && !text.empty() && text.back() != '\n') {
        scan.torn_tail = TornTail{line_number, std::move(parsed.fault), std::string(lines[i])};
      } else {
        malformed = CoreError::malformed_ledger_line(path, line_number, std::move(parsed.fault));
      }
    }
    scan.lines += lines.size();
    if (!text.empty()) scan.ends_with_line_feed = text.back() == '\n';
    releaser.release(std::move(parsed.entries));
    buffer.erase(0, cut);
    buffer_offset += cut;
  }
  if (malformed) return std::move(*malformed);
  return scan;
}

CoreResult<LedgerScan> scan_ledger(const std::filesystem::path& path,
                                   const std::function<void(std::vector<LedgerEntry>&)>& take) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LedgerScan{};
  TAMSEL_TRY_ASSIGN(fd, fsutil::open_regular_file(path, O_RDONLY));
  return scan_ledger(fd.get(), path, take);
}

CoreResult<LedgerEnd> read_ledger_end(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return CoreError::io_errno(path, errno);
  LedgerEnd out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (out.size == 0) return out;

  // `tail` holds the file's bytes [pos, size).
  std::string tail;
  std::uint64_t pos = out.size;
  auto read_before = [&]() -> CoreStatus {
    const std::uint64_t want = std::min<std::uint64_t>(pos, std::max<std::uint64_t>(kEndBlock, tail.size()));
    std::string more(static_cast<std::size_t>(want), '\0');
    std::size_t got = 0;
    while (got < more.size()) {
      ssize_t n = 0;
      do {
        n = ::pread(fd, more.data() + got, more.size() - got, static_cast<off_t>(pos - want + got));
      } while (n < 0 && errno == EINTR);
      if (n < 0) return CoreError::io_errno(path, errno);
      if (n == 0) return CoreError::io_errno(path, EIO);  // the file shrank while it was read
      got += static_cast<std::size_t>(n);
    }
    pos -= want;
    tail.insert(0, more);
    return {};
  };
  TAMSEL_TRY(read_before());
  out.ends_with_line_feed = tail.back() == '\n';

  // Lines from the last one backwards. `end` is where the line looked at ends, before its line feed.
  std::uint64_t end = out.ends_with_line_feed ? out.size - 1 : out.size;
  bool terminated = out.ends_with_line_feed;
  for (;;) {
    // Its start: just after the line feed before it, or the start of the file.
    std::optional<std::uint64_t> start;
    for (;;) {
      const std::string_view held(tail.data(), static_cast<std::size_t>(end - pos));
      const auto lf = held.rfind('\n');
      if (lf != std::string_view::npos) {
        start = pos + lf + 1;
        break;
      }
      if (pos == 0) {
        start = 0;
        break;
      }
      TAMSEL_TRY(read_before());
    }
    std::string_view line(tail.data() + (*start - pos), static_cast<std::size_t>(end - *start));
    if (terminated) line = terminated_line(line);
    if (!utf8::is_valid(line)) return CoreError::io(path, IoError::invalid_utf8());
    if (!utf8::is_blank(line)) {
      auto entry = LedgerEntry::deserialize(line);
      if (entry.ok()) {
        out.last = std::move(entry).value();
        out.last_offset = *start;
        return out;
      }
      if (terminated) {
        out.unreadable = std::move(entry).error().message;
        return out;
      }
      out.torn_raw = std::string(line);
      out.torn_error = std::move(entry).error().message;
    }
    if (*start == 0) return out;
    end = *start - 1;
    terminated = true;
  }
}

}  // namespace tamsel::core::store

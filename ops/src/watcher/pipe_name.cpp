/*
 * Computes 64-bit SipHash-1-3 values, over plain bytes or over a path taken apart into prefix and
 * components, and prints them in hexadecimal. For a path, path_hash first writes the parsed
 * Windows prefix if there is one, then the bytes of each component without separators, then a
 * running count built from the component lengths. Spellings that differ only in doubled
 * separators, a trailing separator or an inner `.` component thus give the same value, except that
 * verbatim Windows paths keep their `.` components. The result depends on the exact order and
 * width of the writes, so changing any of them changes the hashes.
 */
#include "tamsel/ops/watcher/pipe_name.hpp"

#include <fmt/format.h>

#include <optional>

namespace tamsel::ops::pipe_name {
namespace {

// Needs b between 1 and 63: with 0 the right shift would be by 64, which is undefined for a 64-bit
// value.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

// A streaming SipHash-1-3: bytes written in several pieces hash as one message.
class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(std::string_view data) {
    for (char c : data) {
      // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended over
      // the higher bytes of the tail. The first byte of a block lands in the lowest position,
      // whatever the byte order of the machine.
      tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * ntail_);
      ++ntail_;
      ++length_;
      if (ntail_ == 8) {
        compress(tail_);
        tail_ = 0;
        ntail_ = 0;
      }
    }
  }

  // A number as 8 bytes, least significant first.
  void write_u64(std::uint64_t n) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    write(std::string_view(bytes, 8));
  }

  void write_u8(std::uint8_t b) {
    char c = static_cast<char>(b);
    write(std::string_view(&c, 1));
  }

  // Ends the message and changes the state, so call it once, after the last write. At most seven
  // bytes wait in the tail, which leaves the top byte free for the length modulo 256.
  std::uint64_t finish() {
    std::uint64_t b = (static_cast<std::uint64_t>(length_ & 0xff) << 56) | tail_;
    compress(b);
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }

  // One round per 8-byte block is the 1 in SipHash-1-3; the three rounds in finish are the 3.
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  int ntail_ = 0;
  std::uint64_t length_ = 0;
};

bool is_windows_sep(char c) {
  return c == '\\' || c == '/';
}

// A recognised Windows path prefix.
struct Prefix {
  // path_hash writes these numbers into the hash, so renumbering or reordering them changes the
  // hash of every path with a prefix.
  enum Kind : std::uint64_t {
    verbatim = 0,
    verbatim_unc = 1,
    verbatim_disk = 2,
    device = 3,
    unc = 4,
    disk = 5
  };
  Kind kind;
  std::string_view first;   // name, server, or empty
  std::string_view second;  // share, or empty
  char drive = 0;           // upper-case drive letter

  [[nodiscard]] bool is_verbatim() const {
    return kind == verbatim || kind == verbatim_unc || kind == verbatim_disk;
  }
  // The number of bytes the prefix takes up in the path, where path_hash starts reading
  // components. For `\\server\share\x` that is 2 + 6 + 1 + 5 = 14, which leaves `\x`. An empty
  // share adds neither its own bytes nor a separator.
  [[nodiscard]] std::size_t length() const {
    switch (kind) {
      case verbatim:
        return 4 + first.size();
      case verbatim_unc:
        return 8 + first.size() + (second.empty() ? 0 : 1 + second.size());
      case verbatim_disk:
        return 6;
      case device:
        return 4 + first.size();
      case unc:
        return 2 + first.size() + (second.empty() ? 0 : 1 + second.size());
      case disk:
        return 2;
    }
    return 0;
  }
};

// The bytes up to the next separator, and what follows that separator (empty when there is none).
std::pair<std::string_view, std::string_view> next_component(std::string_view path, bool verbatim) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (verbatim ? path[i] == '\\' : is_windows_sep(path[i])) return {path.substr(0, i), path.substr(i + 1)};
  }
  return {path, std::string_view()};
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Tries the longest forms first, since a verbatim path also begins like a share path. Returns
// nothing for a path without a recognised prefix, which is then hashed as components alone.
std::optional<Prefix> parse_windows_prefix(std::string_view path) {
  // The fixed parts are matched against the first eight bytes with slashes read as backslashes.
  std::string head(path.substr(0, 8));
  for (char& c : head) {
    if (c == '/') c = '\\';
  }
  auto starts = [&](std::size_t at, std::string_view fixed) {
    return head.size() >= at + fixed.size() && std::string_view(head).substr(at, fixed.size()) == fixed;
  };
  if (starts(0, "\\\\")) {
    // The second test looks at the raw path, so the verbatim form needs real backslashes.
    // `//?/C:/x` fails it and ends up below as a share path with server `?` and share `C:`.
    if (starts(2, "?\\") && path.substr(0, 4) == "\\\\?\\") {
      std::string_view rest = path.substr(4);
      if (starts(4, "UNC\\")) {
        auto [server, after_server] = next_component(path.substr(8), true);
        auto [share, after_share] = next_component(after_server, true);
        (void)after_share;
        return Prefix{Prefix::verbatim_unc, server, share};
      }
      // The drive must be the whole component: `\\?\C:\x` is a drive, while `\\?\C:x` becomes a
      // plain verbatim name `C:x`.
      if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':' &&
          (rest.size() == 2 || is_windows_sep(rest[2]))) {
        return Prefix{Prefix::verbatim_disk, {}, {}, upper(rest[0])};
      }
      auto [name, after] = next_component(rest, true);
      (void)after;
      return Prefix{Prefix::verbatim, name, {}};
    }
    if (starts(2, ".\\")) {
      auto [name, after] = next_component(path.substr(4), false);
      (void)after;
      return Prefix{Prefix::device, name, {}};
    }
    auto [server, after_server] = next_component(path.substr(2), false);
    auto [share, after_share] = next_component(after_server, false);
    (void)after_share;
    // Both names are required, so `\\server` alone has no prefix.
    if (!server.empty() && !share.empty()) return Prefix{Prefix::unc, server, share};
    return std::nullopt;
  }
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    return Prefix{Prefix::disk, {}, {}, upper(path[0])};
  }
  return std::nullopt;
}

// Writing the length first keeps neighbouring texts apart: server `ab` with share `c` differs from
// server `a` with share `bc`.
void write_text(SipHasher13& h, std::string_view s) {
  h.write_u64(s.size());
  h.write(s);
}

}  // namespace

std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
  SipHasher13 h(k0, k1);
  h.write(data);
  return h.finish();
}

std::uint64_t path_hash(std::string_view path, PathRules rules) {
  SipHasher13 h(0, 0);
  std::size_t start = 0;
  bool verbatim = false;
  if (rules == PathRules::Windows) {
    if (auto prefix = parse_windows_prefix(path)) {
      h.write_u64(prefix->kind);
      switch (prefix->kind) {
        case Prefix::verbatim:
        case Prefix::device:
          write_text(h, prefix->first);
          break;
        case Prefix::verbatim_unc:
        case Prefix::unc:
          write_text(h, prefix->first);
          write_text(h, prefix->second);
          break;
        case Prefix::verbatim_disk:
        case Prefix::disk:
          h.write_u8(static_cast<std::uint8_t>(prefix->drive));
          break;
      }
      start = prefix->length();
      verbatim = prefix->is_verbatim();
    }
  }
  auto is_sep = [&](char c) {
    if (rules == PathRules::Posix) return c == '/';
    return verbatim ? c == '\\' : is_windows_sep(c);
  };
  auto is_plain_sep = [&](char c) { return rules == PathRules::Posix ? c == '/' : is_windows_sep(c); };

  std::string_view rest = path.substr(std::min(start, path.size()));
  std::size_t mark = 0;
  std::uint64_t count = 0;
  auto hash_part = [&](std::size_t from, std::size_t to) {
    h.write(rest.substr(from, to - from));
    count += to - from;
    // Rotating after each addition makes the count depend on where the components end. `a/bc` and
    // `ab/c` write the same bytes, but their counts end as 2^63 + 2^60 and 2^62 + 2^61.
    count = (count >> 2) | (count << 62);
  };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (!is_sep(rest[i])) continue;
    if (i > mark) hash_part(mark, i);
    mark = i + 1;
    if (!verbatim) {
      std::string_view tail = rest.substr(mark);
      // Steps over a `.` that is a whole component, so `a/./b` hashes like `a/b`. A `.` at the
      // very start is kept, because this runs only after a separator.
      if (tail == "." || (tail.size() >= 2 && tail[0] == '.' && is_plain_sep(tail[1]))) mark += 1;
    }
  }
  if (mark < rest.size()) hash_part(mark, rest.size());
  h.write_u64(count);
  return h.finish();
}

// Not padded with zeros, so the length varies: 0x1f gives `1f`.
std::string hash_text(std::uint64_t hash) {
  return fmt::format("{:x}", hash);
}

}  // namespace tamsel::ops::pipe_name

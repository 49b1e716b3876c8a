/*
 * Reads JSON text into typed values or a generic tree, and writes values back as compact, indented
 * or canonical text. The Reader moves one position through the text; its methods return false on
 * failure, and the first fault is kept, so callers can chain calls and ask for the fault at the
 * end. Strings without escapes are views into the input, others live in a scratch buffer that the
 * next string overwrites. The Writer tracks its open containers on a stack to place commas and
 * indentation, and relies on the caller to alternate keys and values correctly.
 */
#include "tamsel/core/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tamsel/core/utf8.hpp"

namespace tamsel::core::json {

namespace {

// Takes an int so that the -1 that peek_ws returns at the end of the text can be passed in and is
// no digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether any of the eight bytes of `word` is zero; (may flag a byte after a zero byte too).
constexpr std::uint64_t zero_byte(std::uint64_t word) {
  // Subtracting 1 sets the top bit of a zero byte (0x00 becomes 0xFF), and `~word` drops bytes
  // whose top bit was set before. An extra flag needs a borrow from a real zero byte, so testing
  // the whole result against 0 is exact, but the position of a flag is not.
  return (word - kOnes) & ~word & kHighBits;
}

// Whether any of the eight bytes of `word` is a quote, a backslash or a control character
// (U+0000 to U+001F): the bytes a string's text cannot hold as they are.
constexpr std::uint64_t string_special(std::uint64_t word) {
  // The first part works like zero_byte with 0x20 as the bound: 0x1F - 0x20 borrows and sets the
  // top bit, 0x20 - 0x20 gives 0 and does not. XOR with a repeated quote or backslash turns a
  // matching byte into zero.
  return ((word - kOnes * 0x20) & ~word & kHighBits) | zero_byte(word ^ (kOnes * '"')) |
         zero_byte(word ^ (kOnes * '\\'));
}

// memcpy permits reading from an unaligned address. Byte order does not matter, since callers only
// ask whether some byte matched. Eight readable bytes must follow `p`.
std::uint64_t load8(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// "one of `a`, `b`" and its shorter forms for one or two names.
std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace

// Splits |v| into its shortest round-trip digits and the place of the decimal point, so that the
// value is 0.DIGITS times 10^point. 1234.5 prints as "1.2345e+03" and gives "12345" and 4; zero
// gives "0" and 1. The sign is dropped, and v must be finite, because infinity and NaN have no
// exponent to find.
void shortest_decimal(double v, std::string& digits, int& point) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  // from_chars does not accept a leading '+', so it is stepped over, while a '-' is left for it to
  // read.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  point = exp + 1;
}

// ---------------------------------------------------------------------------------------------
// Values

Value Value::from_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::from_number(Number n) {
  Value v;
  v.kind = Kind::Number;
  v.number = n;
  return v;
}

Value Value::from_u64(std::uint64_t n) {
  return from_number(Number::from_u64(n));
}

// Non-negative values are stored as U64, so a number has one form whichever integer type it came
// from, and the signed form is left for negatives. read_unsigned relies on the same division when
// it rejects I64.
Value Value::from_i64(std::int64_t n) {
  return from_number(n >= 0 ? Number::from_u64(static_cast<std::uint64_t>(n)) : Number::from_i64(n));
}

Value Value::from_f64(double n) {
  return from_number(Number::from_f64(n));
}

Value Value::from_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.string = std::move(s);
  return v;
}

Value Value::empty_array() {
  Value v;
  v.kind = Kind::Array;
  return v;
}

Value Value::empty_object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

// Appends without looking for an equal key, so members keep their order and duplicates remain side
// by side.
Value& Value::add(std::string key, Value v) {
  object.emplace_back(std::move(key), std::move(v));
  return object.back().second;
}

// ---------------------------------------------------------------------------------------------
// Descriptions

std::string float_display(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  const std::string sign = std::signbit(v) ? "-" : "";
  if (v == 0.0) return sign + "0.0";
  std::string digits;
  int point = 0;
  shortest_decimal(v, digits, point);
  const int k = static_cast<int>(digits.size());
  std::string out = sign;
  // With digits "12" and point -3 this gives "0." + "000" + "12", that is 0.00012.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= k) {
    // The number is whole: digits "5" and point 3 give "500.0".
    out += digits;
    out.append(static_cast<std::size_t>(point - k), '0');
    out += ".0";
  } else {
    // The point falls within the digits: "125" with point 2 gives "12.5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64:
      return fmt::format("integer `{}`", n.u);
    case Number::Kind::I64:
      return fmt::format("integer `{}`", n.i);
    case Number::Kind::F64:
      return fmt::format("floating point `{}`", float_display(n.f));
  }
  return {};
}

std::string describe_string(std::string_view s) {
  return "string " + utf8::debug_quote(s);
}

std::string Fault::text() const {
  return fmt::format("{} at line {} column {}", description, line, column);
}

// ---------------------------------------------------------------------------------------------
// Reader: faults and low level

bool Reader::fail_at(std::string description, std::size_t index) {
  // The first fault wins; later ones are usually consequences of it and would hide the cause.
  if (failed_) return false;
  failed_ = true;
  index = std::min(index, text_.size());
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  fault_ = Fault{std::move(description), line, static_cast<std::uint64_t>(index - line_start)};
  return false;
}

// Blames the character consumed last, whereas fail_peek blames the next one, which was looked at
// but not consumed. Choosing the wrong one of the two shifts the reported column by one.
bool Reader::fail(std::string description) {
  return fail_at(std::move(description), pos_);
}

bool Reader::fail_peek(std::string description) {
  return fail_at(std::move(description), std::min(pos_ + 1, text_.size()));
}

bool Reader::fail_invalid_value(std::string_view found, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", found, expected));
}

bool Reader::fail_invalid_length(std::size_t n, std::string_view expected) {
  return fail(fmt::format("invalid length {}, expected {}", n, expected));
}

// If the value found is itself malformed, describe_value has already recorded that syntax fault,
// and it stands in place of the type mismatch.
bool Reader::fail_invalid_type(std::string_view expected) {
  if (failed_) return false;
  std::string found;
  if (!describe_value(found)) return false;
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Describes the value at the current position for an invalid-type fault, consuming scalars.
bool Reader::describe_value(std::string& found) {
  const int c = peek_ws();
  switch (c) {
    case 'n':
      advance();
      if (!parse_ident("ull")) return false;
      found = "null";
      return true;
    case 't':
      advance();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      return true;
    case 'f':
      advance();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      return true;
    case '-': {
      advance();
      Number n;
      if (!parse_number(true, n)) return false;
      found = describe_number(n);
      return true;
    }
    case '"': {
      advance();
      std::string_view s;
      if (!parse_str(s)) return false;
      found = describe_string(s);
      return true;
    }
    case '[':
      found = "sequence";
      return true;
    case '{':
      found = "map";
      return true;
    default:
      if (is_digit(c)) {
        Number n;
        if (!parse_number(false, n)) return false;
        found = describe_number(n);
        return true;
      }
      if (c == -1) return fail_peek("EOF while parsing a value");
      return fail_peek("expected value");
  }
}

// Skips the four JSON blanks and returns the next byte without consuming it, or -1 at the end. The
// cast to unsigned char keeps bytes from 0x80 up from turning negative and being taken for the
// end.
int Reader::peek_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

void Reader::advance(std::size_t n) {
  pos_ = std::min(pos_ + n, text_.size());
}

// Must follow the last read of a document, since the read methods stop right after their value and
// do not notice text behind it.
bool Reader::finish() {
  if (failed_) return false;
  if (peek_ws() != -1) return fail_peek("trailing characters");
  return true;
}

// The caller has already consumed the first letter, hence "ull" for null. What follows the word is
// not checked here: in "nullx" the x is left for the next step to reject.
bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    const char c = text_[pos_++];
    if (c != expected) return fail("expected ident");
  }
  return true;
}

bool Reader::parse_colon() {
  const int c = peek_ws();
  if (c == ':') {
    advance();
    return true;
  }
  if (c == -1) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

// ---------------------------------------------------------------------------------------------
// Reader: strings

bool Reader::parse_str(std::string_view& out) {
  const std::size_t n = text_.size();
  std::size_t start = pos_;
  bool copied = false;
  scratch_.clear();
  for (;;) {
    while (pos_ < n) {
      // Eight plain ASCII bytes at a time.
      while (pos_ + 8 <= n) {
        const std::uint64_t word = load8(text_.data() + pos_);
        // A special or non-ASCII byte lies somewhere in these eight, so the single-byte steps
        // below take over until it is reached.
        if ((string_special(word) | (word & kHighBits)) != 0) break;
        pos_ += 8;
      }
      if (pos_ >= n) break;
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      if (b < 0x80) {
        ++pos_;
        continue;
      }
      const std::size_t len = utf8::valid_sequence_length(text_, pos_);
      if (len == 0) {
        // The offending byte is consumed first so that the reported column includes it.
        ++pos_;
        return fail("invalid unicode code point");
      }
      pos_ += len;
    }
    if (pos_ >= n) return fail("EOF while parsing a string");
    const char b = text_[pos_];
    if (b == '"') {
      if (!copied) {
        out = text_.substr(start, pos_ - start);
      } else {
        scratch_.append(text_.substr(start, pos_ - start));
        out = scratch_;
      }
      ++pos_;
      return true;
    }
    if (b == '\\') {
      // Moves the plain run before the backslash to scratch_; parse_escape then appends the
      // decoded character, and a new run starts after it. For a\tb, scratch_ holds "a", then "a"
      // and a tab, and the "b" is added at the closing quote.
      scratch_.append(text_.substr(start, pos_ - start));
      copied = true;
      ++pos_;
      if (!parse_escape()) return false;
      start = pos_;
      continue;
    }
    ++pos_;
    return fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Reads exactly four hex digits, so "00e9" gives 0xE9. The subtraction cannot wrap because pos_
// does not pass the end of the text.
bool Reader::decode_hex_escape(std::uint32_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail("EOF while parsing a string");
  }
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(text_[pos_]);
    ++pos_;
    if (h < 0) return fail("invalid escape");
    v = (v << 4) | static_cast<std::uint32_t>(h);
  }
  out = v;
  return true;
}

bool Reader::parse_escape() {
  if (pos_ >= text_.size()) return fail("EOF while parsing a string");
  const char c = text_[pos_++];
  switch (c) {
    case '"':
      scratch_ += '"';
      return true;
    case '\\':
      scratch_ += '\\';
      return true;
    case '/':
      scratch_ += '/';
      return true;
    case 'b':
      scratch_ += '\b';
      return true;
    case 'f':
      scratch_ += '\f';
      return true;
    case 'n':
      scratch_ += '\n';
      return true;
    case 'r':
      scratch_ += '\r';
      return true;
    case 't':
      scratch_ += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  std::uint32_t n1 = 0;
  if (!decode_hex_escape(n1)) return false;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    utf8::append(scratch_, n1);
    return true;
  }
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    if (text_[pos_] != expected) return fail("unexpected end of hex escape");
    ++pos_;
  }
  std::uint32_t n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
  utf8::append(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool Reader::ignore_str() {
  std::string_view ignored;
  return parse_str(ignored);
}

// ---------------------------------------------------------------------------------------------
// Reader: numbers

bool Reader::scan_number(NumberEnd at_end, NumberText& out) {
  // A number cut off by the end of the text is reported according to the caller: as an early end
  // when parsing, as an invalid number when skipping.
  const auto cut = [&] { return at_end == NumberEnd::Eof ? "EOF while parsing a value" : "invalid number"; };
  const std::size_t n = text_.size();
  if (pos_ >= n) return fail(cut());
  const char first = text_[pos_++];
  if (first == '0') {
    if (pos_ < n && is_digit(text_[pos_])) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail("invalid number");
  }
  // An exp_start of 0 can stand for "no exponent", because a digit and the 'e' come before a real
  // one.
  out = NumberText{pos_, 0, false};
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n) return fail_peek(cut());
    if (!is_digit(text_[pos_])) return fail_peek("invalid number");
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    out.is_float = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    out.exp_start = pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail(cut());
    if (!is_digit(text_[pos_++])) return fail("invalid number");
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    out.is_float = true;
  }
  return true;
}

// Keeps integers exact where 64 bits suffice and otherwise falls back to a double. `negative` says
// that the character just before pos_ is the minus sign, which the conversion to double needs to
// see again.
bool Reader::parse_number(bool negative, Number& out) {
  const std::size_t start = negative ? pos_ - 1 : pos_;
  const std::size_t digits_start = pos_;
  NumberText scanned;
  if (!scan_number(NumberEnd::Eof, scanned)) return false;
  const std::size_t int_end = scanned.int_end;
  const std::size_t exp_start = scanned.exp_start;

  if (!scanned.is_float) {
    std::uint64_t mag = 0;
    bool overflow = false;
    for (std::size_t i = digits_start; i < int_end; ++i) {
      const auto d = static_cast<std::uint64_t>(text_[i] - '0');
      // Tests whether mag * 10 + d would overflow before computing it. At mag 1844674407370955161
      // a final 5 still fits, giving the largest 64-bit value, while a 6 lowers the bound to
      // ...160 and is sent to the double path.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      mag = mag * 10 + d;
    }
    if (!overflow) {
      if (!negative) {
        out = Number::from_u64(mag);
        return true;
      }
      constexpr std::uint64_t kMinMag = std::uint64_t{1} << 63;
      // The magnitude 2^63 is a valid negative number, but it does not fit in int64_t before
      // negation, so it is mapped to the minimum directly. Larger magnitudes go on to the double
      // path.
      if (mag != 0 && mag <= kMinMag) {
        out = Number::from_i64(mag == kMinMag ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(mag));
        return true;
      }
      // "-0" becomes a float, as an integer would lose its sign.
      if (mag == 0) {
        out = Number::from_f64(-0.0);
        return true;
      }
    }
  }

  double v = 0.0;
  const auto res = std::from_chars(text_.data() + start, text_.data() + pos_, v, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves v unchanged. 1e400 has
  // magnitude 1 + 400 > 0 and is a fault; 1e-400 has 1 - 400 and becomes zero with its sign kept.
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: find the decimal magnitude to tell which.
    std::int64_t exp10 = 0;
    if (exp_start != 0) {
      std::size_t i = exp_start;
      bool exp_neg = false;
      if (text_[i] == '+' || text_[i] == '-') exp_neg = text_[i++] == '-';
      // The cap keeps an exponent with very many digits from overflowing the 64-bit sum, and is
      // still far beyond the range of a double.
      for (; i < pos_; ++i) exp10 = std::min<std::int64_t>(exp10 * 10 + (text_[i] - '0'), 1'000'000'000);
      if (exp_neg) exp10 = -exp10;
    }
    std::int64_t magnitude = 0;
    std::size_t first_nonzero = digits_start;
    while (first_nonzero < int_end && text_[first_nonzero] == '0') ++first_nonzero;
    // Counts the integer digits without leading zeros. If there are none, the zeros right after
    // the point count negatively, so 0.0001 has magnitude -3.
    if (first_nonzero < int_end) {
      magnitude = static_cast<std::int64_t>(int_end - first_nonzero);
    } else {
      std::size_t i = int_end + 1;  // after the point
      std::int64_t zeros = 0;
      while (i < pos_ && text_[i] == '0') {
        ++zeros;
        ++i;
      }
      magnitude = -zeros;
    }
    if (magnitude + exp10 > 0) return fail("number out of range");
    v = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != text_.data() + pos_) {
    return fail("invalid number");
  }
  if (!std::isfinite(v)) return fail("number out of range");
  out = Number::from_f64(v);
  return true;
}

bool Reader::ignore_number() {
  // Only the shape is checked: no value is built, so there is no range to exceed.
  NumberText scanned;
  return scan_number(NumberEnd::Invalid, scanned);
}

// ---------------------------------------------------------------------------------------------
// Reader: typed values

bool Reader::read_string(std::string& out) {
  if (failed_) return false;
  const int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing a value");
  if (c != '"') return fail_invalid_type("a string");
  advance();
  std::string_view s;
  if (!parse_str(s)) return false;
  // Copied, because the view may point into scratch_, which the next string overwrites.
  out.assign(s);
  return true;
}

bool Reader::read_bool(bool& out) {
  if (failed_) return false;
  const int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing a value");
  if (c == 't') {
    advance();
    if (!parse_ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    advance();
    if (!parse_ident("alse")) return false;
    out = false;
    return true;
  }
  return fail_invalid_type("a boolean");
}

bool Reader::read_number(Number& out) {
  if (failed_) return false;
  const int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing a value");
  if (c == '-') {
    advance();
    return parse_number(true, out);
  }
  if (is_digit(c)) return parse_number(false, out);
  return fail_invalid_type("a number");
}

// An unsigned integer up to `max`; `type` ("u64", "u32") names it in the faults.
bool Reader::read_unsigned(std::uint64_t max, std::string_view type, std::uint64_t& out) {
  if (failed_) return false;
  const int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return fail_invalid_type(type);
  Number n;
  if (!read_number(n)) return false;
  // A value above `max` or a negative one has the right type but a bad value; a float is the wrong
  // type, even a whole one such as 5.0. "-0" is read as a float and refused as well.
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u > max) return fail_invalid_value(describe_number(n), type);
      out = n.u;
      return true;
    case Number::Kind::I64:
      return fail_invalid_value(describe_number(n), type);
    case Number::Kind::F64:
      return fail(fmt::format("invalid type: {}, expected {}", describe_number(n), type));
  }
  return false;
}

bool Reader::read_u64(std::uint64_t& out) {
  return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

bool Reader::read_u32(std::uint32_t& out) {
  std::uint64_t v = 0;
  if (!read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32", v)) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool Reader::read_null() {
  if (failed_) return false;
  const int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing a value");
  if (c != 'n') return fail_invalid_type("unit");
  advance();
  return parse_ident("ull");
}

// Consumes a null. For another value it stops right before it, without checking it, so that the
// caller can go on with the matching read method.
bool Reader::read_null_or_value(bool& is_null) {
  if (failed_) return false;
  const int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing a value");
  is_null = c == 'n';
  if (!is_null) return true;
  advance();
  return parse_ident("ull");
}

bool Reader::read_optional_string(std::optional<std::string>& out) {
  return read_optional(out, [this](std::string& s) { return read_string(s); });
}

bool Reader::read_optional_bool(std::optional<bool>& out) {
  return read_optional(out, [this](bool& b) { return read_bool(b); });
}

bool Reader::read_optional_u32(std::optional<std::uint32_t>& out) {
  return read_optional(out, [this](std::uint32_t& v) { return read_u32(v); });
}

bool Reader::read_optional_u64(std::optional<std::uint64_t>& out) {
  return read_optional(out, [this](std::uint64_t& v) { return read_u64(v); });
}

bool Reader::read_string_list(std::vector<std::string>& out) {
  return read_list(out, [this](std::string& s) { return read_string(s); });
}

bool Reader::read_u64_list(std::vector<std::uint64_t>& out) {
  return read_list(out, [this](std::uint64_t& v) { return read_u64(v); });
}

// Decides whether another element follows and consumes the comma before it. The closing bracket is
// left in place when `more` is false, so the caller has to step over it. In [1,] the second call
// takes the comma, sees the bracket and reports the trailing comma.
bool Reader::next_element(char close, bool first, bool& more) {
  int c = peek_ws();
  more = c != close;
  if (!more) return true;
  if (c == -1) return fail_peek(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
  if (first) return true;
  if (c != ',') return fail_peek(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
  advance();
  c = peek_ws();
  if (c == close) return fail_peek("trailing comma");
  if (c == -1) return fail_peek("EOF while parsing a value");
  return true;
}

bool Reader::parse_key(std::string_view& out) {
  if (peek_ws() != '"') return fail_peek("key must be a string");
  advance();
  return parse_str(out);
}

// The callback must consume exactly one element, since the next step expects a comma or the
// closing bracket right after it. `ctx` is handed through untouched.
bool Reader::read_seq_impl(void* ctx, SeqFn fn) {
  if (failed_) return false;
  int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing a value");
  if (c != '[') return fail_invalid_type("a sequence");
  advance();
  for (bool first = true, more = true;; first = false) {
    if (!next_element(']', first, more)) return false;
    if (!more) break;
    if (!fn(ctx)) return false;
  }
  advance();
  return true;
}

// Accepts a name either as a plain string or as an object with that single member set to null: "a"
// and {"a": null} give the same index. A second member is a fault.
bool Reader::read_variant(std::span<const std::string_view> names, std::size_t& index) {
  if (failed_) return false;
  auto lookup = [&](std::string_view name) {
    const auto found = name_index(names, name);
    if (!found) return fail(fmt::format("unknown variant `{}`, expected {}", name, one_of(names)));
    index = *found;
    return true;
  };
  int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing a value");
  if (c == '"') {
    advance();
    std::string_view s;
    // The lookup runs before anything else is read, while the view is still valid.
    return parse_str(s) && lookup(s);
  }
  if (c != '{') return fail_peek("expected value");
  advance();
  c = peek_ws();
  if (c == '}') return fail_peek("expected value");
  if (c == -1) return fail_peek("EOF while parsing a value");
  std::string_view s;
  if (!parse_key(s) || !lookup(s)) return false;
  if (!parse_colon() || !read_null()) return false;
  c = peek_ws();
  if (c == '}') {
    advance();
    return true;
  }
  if (c == -1) return fail("EOF while parsing an object");
  return fail("expected value");
}

// Reads a record from an object by field name or from an array by position, and calls `fn` with
// the field's index to read the value. Fields that do not occur are not passed to `fn`, so their
// targets keep what they held. Object fields are tracked as bits of a 64-bit word, so a spec may
// have at most 64.
bool Reader::read_record_impl(const RecordSpec& spec, void* ctx, FieldFn fn) {
  if (failed_) return false;
  const std::size_t nfields = spec.fields.size();
  int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing a value");
  if (c == '[') {
    advance();
    for (std::size_t i = 0; i < nfields; ++i) {
      bool more = true;
      if (!next_element(']', i == 0, more)) return false;
      if (!more) {
        advance();
        // An array may stop early once it has array_min elements. With three fields and an
        // array_min of 2, [1] reports an invalid length of 1, while [1,2] leaves the third field
        // as it was.
        if (i < spec.array_min) {
          return fail_invalid_length(
              i, fmt::format("struct {} with {} element{}", spec.name, nfields, nfields == 1 ? "" : "s"));
        }
        return true;
      }
      if (!fn(ctx, i)) return false;
    }
    c = peek_ws();
    if (c == ']') {
      advance();
      return true;
    }
    if (c == ',') {
      advance();
      return peek_ws() == ']' ? fail_peek("trailing comma") : fail_peek("trailing characters");
    }
    if (c == -1) return fail_peek("EOF while parsing a list");
    return fail_peek("trailing characters");
  }
  if (c != '{') return fail_invalid_type(fmt::format("struct {}", spec.name));
  advance();
  std::uint64_t seen = 0;
  for (bool first = true, more = true;; first = false) {
    if (!next_element('}', first, more)) return false;
    if (!more) break;
    std::string_view key;
    if (!parse_key(key)) return false;
    // The field count serves as the mark for "no match", since it is no valid index.
    std::size_t field = nfields;
    for (std::size_t i = 0; i < nfields; ++i) {
      const auto name = spec.fields[i].name;
      if (name.size() == key.size() && name == key) {
        field = i;
        break;
      }
    }
    if (field == nfields) {
      // Unknown members are checked for syntax and dropped, and they may occur more than once.
      if (!parse_colon() || !skip_value()) return false;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << field;
    // Checked before the value is read, so a repeated member cannot overwrite the first one's
    // result.
    if (seen & bit) {
      peek_ws();
      return fail(fmt::format("duplicate field `{}`", spec.fields[field].name));
    }
    if (!parse_colon() || !fn(ctx, field)) return false;
    seen |= bit;
  }
  advance();
  // Required fields are checked after the closing brace, as members may come in any order. The
  // array form relies on array_min instead.
  for (std::size_t i = 0; i < nfields; ++i) {
    if (spec.fields[i].required && !(seen & (std::uint64_t{1} << i))) {
      return fail(fmt::format("missing field `{}`", spec.fields[i].name));
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reader: any value

bool Reader::skip_value() {
  if (failed_) return false;
  // Open containers, innermost last: '[' or '{'.
  std::string frames;
  for (;;) {
    int c = peek_ws();
    if (c == -1) return fail_peek("EOF while parsing a value");
    bool opened = false;
    switch (c) {
      case 'n':
        advance();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        advance();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        advance();
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        advance();
        if (!ignore_number()) return false;
        break;
      case '"':
        advance();
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        advance();
        frames += static_cast<char>(c);
        opened = true;
        break;
      default:
        if (!is_digit(c)) return fail_peek("expected value");
        if (!ignore_number()) return false;
    }
    // After a scalar or a closed container: a separator, or the end of enclosing containers.
    bool accept_comma = !opened;
    // Right after an opening bracket a comma is not accepted but a closing bracket is. After a
    // value or a closed container both are, and closing repeats the loop because several
    // containers may end in a row.
    for (;;) {
      if (frames.empty()) return true;
      const char frame = frames.back();
      c = peek_ws();
      if (c == ',' && accept_comma) {
        advance();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        advance();
        frames.pop_back();
        accept_comma = true;
        continue;
      }
      if (c == -1)
        return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // Within an object a key and its colon must come before the next round reads the value.
    if (frames.back() == '{') {
      c = peek_ws();
      if (c == -1) return fail_peek("EOF while parsing an object");
      if (c != '"') return fail_peek("key must be a string");
      advance();
      if (!ignore_str() || !parse_colon()) return false;
    }
  }
}

bool Reader::read_value(Value& out) {
  return read_value_at_depth(out, 0);
}

// `out` is assigned before the value is fully checked, so its content means nothing when false is
// returned.
bool Reader::read_value_at_depth(Value& out, int depth) {
  if (failed_) return false;
  constexpr int kMaxDepth = 128;
  const int c = peek_ws();
  if (c == -1) return fail_peek("EOF while parsing a value");
  switch (c) {
    case 'n':
      advance();
      out = Value::null();
      return parse_ident("ull");
    case 't':
      advance();
      out = Value::from_bool(true);
      return parse_ident("rue");
    case 'f':
      advance();
      out = Value::from_bool(false);
      return parse_ident("alse");
    case '"': {
      advance();
      std::string_view s;
      if (!parse_str(s)) return false;
      out = Value::from_string(std::string(s));
      return true;
    }
    case '[': {
      // Limits the recursion so that input cannot exhaust the call stack. The outermost container
      // has depth 0, so 127 nested containers are accepted and the next one fails.
      if (depth + 1 >= kMaxDepth) return fail_peek("recursion limit exceeded");
      out = Value::empty_array();
      return read_seq([&] {
        // The element is read in place. Nested calls work on that element's own members and do not
        // grow this array, so the reference stays valid.
        out.array.emplace_back();
        return read_value_at_depth(out.array.back(), depth + 1);
      });
    }
    case '{': {
      if (depth + 1 >= kMaxDepth) return fail_peek("recursion limit exceeded");
      out = Value::empty_object();
      advance();
      for (bool first = true, more = true;; first = false) {
        if (!next_element('}', first, more)) return false;
        if (!more) break;
        std::string_view key;
        if (!parse_key(key)) return false;
        // The key must be copied before the member's value is read, because strings in that value
        // may overwrite scratch_.
        std::string owned(key);
        if (!parse_colon()) return false;
        Value v;
        if (!read_value_at_depth(v, depth + 1)) return false;
        out.add(std::move(owned), std::move(v));
      }
      advance();
      return true;
    }
    default: {
      Number n;
      if (!read_number(n)) return false;
      out = Value::from_number(n);
      return true;
    }
  }
}

// Searches in order and returns the first match, so an index depends on the order of `names`.
std::optional<std::size_t> name_index(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

Result<Value> parse(std::string_view text) {
  Reader r(text);
  Value v;
  if (!r.read_value(v) || !r.finish()) return Error(r.fault_text());
  return v;
}

// ---------------------------------------------------------------------------------------------
// Writer

void append_canonical_number(std::string& out, double v) {
  if (v == 0.0) {
    out += '0';
    return;
  }
  if (v < 0) out += '-';
  std::string digits;
  int n = 0;
  shortest_decimal(v, digits, n);
  const int k = static_cast<int>(digits.size());
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    // n - 1 cannot be 0 here, because values of n from 1 to 21 were handled above, so two signs
    // are enough.
    out += n - 1 > 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
}

void append_canonical_u64(std::string& out, std::uint64_t v) {
  constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
  // Above 2^53 not every integer has a double of its own, so the value is rounded to one first, as
  // a reader that uses doubles would do: 9007199254740993 is written as 9007199254740992.
  if (v > kExact) {
    append_canonical_number(out, static_cast<double>(v));
    return;
  }
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Copies unescaped stretches in one piece: `run` marks where the pending stretch starts, and an
// escape flushes it. Bytes from 0x80 up pass unchanged, so the caller must supply valid UTF-8.
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Eight bytes at a time while none needs escaping.
    while (i + 8 <= s.size() && string_special(load8(s.data() + i)) == 0) i += 8;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\b':
        esc = "\\b";
        break;
      case '\t':
        esc = "\\t";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\f':
        esc = "\\f";
        break;
      case '\r':
        esc = "\\r";
        break;
      default:
        if (c >= 0x20) continue;
    }
    out.append(s.substr(run, i - run));
    run = i + 1;
    if (esc != nullptr) {
      out += esc;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

namespace {

template <typename T>
void append_integer(std::string& out, T v) {
  // 24 bytes suffice: the longest 64-bit values, signed or unsigned, take 20 characters.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

// Runs before a value is written. In an array it adds the comma and, in pretty style, the line
// break; at the top level there is nothing to separate.
void Writer::before_value() {
  if (stack_.empty()) return;
  Frame& top = stack_.back();
  if (!top.array) return;  // a member's value: the key already wrote its separator
  if (top.has_value) out_ += ',';
  top.has_value = true;
  if (style_ == Style::Pretty) newline_indent();
}

// The frame is removed before indenting, so the bracket lines up with the line that opened the
// container. An empty container gets no line break and stays [] or {}.
void Writer::close(char c) {
  const bool had = !stack_.empty() && stack_.back().has_value;
  if (!stack_.empty()) stack_.pop_back();
  if (style_ == Style::Pretty && had) newline_indent();
  out_ += c;
}

// The separator is written before the new frame is pushed, since it belongs to the enclosing
// container.
void Writer::open(char c, bool array) {
  before_value();
  out_ += c;
  stack_.push_back(Frame{array, false});
}

void Writer::begin_object() {
  open('{', false);
}

void Writer::end_object() {
  close('}');
}

void Writer::begin_array() {
  open('[', true);
}

void Writer::end_array() {
  close(']');
}

// Does for an object what before_value does for an array, so one value must follow each key. For
// {"a":1,"b":2} the comma comes from the second call, which finds has_value set.
void Writer::key(std::string_view name) {
  if (!stack_.empty()) {
    Frame& top = stack_.back();
    if (top.has_value) out_ += ',';
    top.has_value = true;
  }
  if (style_ == Style::Pretty) newline_indent();
  append_string(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  append_integer(out_, v);
}

void Writer::i64(std::int64_t v) {
  before_value();
  append_integer(out_, v);
}

void Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void Writer::optional_string(const std::optional<std::string>& s) {
  optional(s, [this](std::string_view v) { string(v); });
}

void Writer::optional_bool(const std::optional<bool>& b) {
  optional(b, [this](bool v) { boolean(v); });
}

void Writer::optional_u64(const std::optional<std::uint64_t>& v) {
  optional(v, [this](std::uint64_t n) { u64(n); });
}

void Writer::string_list(const std::vector<std::string>& list) {
  // `this->` is needed because the parameter has the same name as the method.
  this->list(list, [this](std::string_view s) { string(s); });
}

void Writer::u64_list(const std::vector<std::uint64_t>& list) {
  this->list(list, [this](std::uint64_t v) { u64(v); });
}

// Writes a tree recursively. It can fail only on a float that is not finite, which JSON cannot
// express; the text written up to then stays in the output, so discard it on failure.
Status Writer::value(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      null();
      return {};
    case Value::Kind::Bool:
      boolean(v.boolean);
      return {};
    case Value::Kind::Number:
      switch (v.number.kind) {
        case Number::Kind::U64:
          u64(v.number.u);
          return {};
        case Number::Kind::I64:
          i64(v.number.i);
          return {};
        case Number::Kind::F64: {
          if (!std::isfinite(v.number.f)) return Error("invalid float value");
          before_value();
          char buf[64];
          auto res = std::to_chars(buf, buf + sizeof buf, v.number.f);
          std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
          out_.append(s);
          // A whole float such as 5.0 is printed as "5"; the added ".0" lets it be read back as a
          // float and not as an integer.
          if (s.find_first_of(".eEn") == std::string_view::npos) out_ += ".0";
          return {};
        }
      }
      return {};
    case Value::Kind::String:
      string(v.string);
      return {};
    case Value::Kind::Array:
      begin_array();
      for (const auto& e : v.array) TAMSEL_TRY(value(e));
      end_array();
      return {};
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.object) {
        key(k);
        TAMSEL_TRY(value(e));
      }
      end_object();
      return {};
  }
  return {};
}

}  // namespace tamsel::core::json

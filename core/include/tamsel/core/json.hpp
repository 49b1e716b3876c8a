// Strict JSON reading and exact JSON writing for the store's files, ledger lines and messages.
//
// Reader: a pull reader over one text that reads values straight into records, in one pass, without
// building a tree. The first fault ends the read; it is kept as a description and the position at
// which reading stopped (1-based line, column counted in bytes from the start of that line), and
// shown as "{description} at line {L} column {C}". Every read function returns false once the
// reader has failed; callers return at once.
//
// Records are read in one way everywhere (`Reader::read_record`): an object with members in any
// order (unknown members skipped, a repeated member refused, missing required members refused at the
// closing brace in declaration order) or an array of the field values in declaration order. A
// record's fields are listed once, in a `RecordTable`, which reads and writes it.
//
// Writer: compact (no whitespace) or pretty (two-space indentation, "[]"/"{}" when empty, no final
// newline). Strings escape only the quote, the backslash and U+0000 to U+001F.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsel/core/result.hpp"

namespace tamsel::core::json {

// ---------------------------------------------------------------------------------------------
// Values

// A JSON number as read: a non-negative integer, a negative integer, or anything else as a double.
struct Number {
  enum class Kind { U64, I64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  static Number from_u64(std::uint64_t v) { return Number{Kind::U64, v, 0, 0.0}; }
  static Number from_i64(std::int64_t v) { return Number{Kind::I64, 0, v, 0.0}; }
  static Number from_f64(double v) { return Number{Kind::F64, 0, 0, v}; }
  friend bool operator==(const Number&, const Number&) = default;
};

// A JSON value tree (used where a text's shape is not a record, e.g. the canonical form's input).
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  Number number;
  std::string string;
  std::vector<Value> array;
  std::vector<std::pair<std::string, Value>> object;  // members in document order

  static Value null() { return Value{}; }
  static Value from_bool(bool b);
  static Value from_u64(std::uint64_t v);
  static Value from_i64(std::int64_t v);
  static Value from_number(Number n);
  static Value from_f64(double v);
  static Value from_string(std::string s);
  static Value empty_array();
  static Value empty_object();
  // Appends a member to an object value.
  Value& add(std::string key, Value v);

  friend bool operator==(const Value&, const Value&) = default;
};

// ---------------------------------------------------------------------------------------------
// Reader

// The first fault met by a reader.
struct Fault {
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  // "{description} at line {line} column {column}"
  [[nodiscard]] std::string text() const;
};

// One field of a record, in declaration order.
struct FieldSpec {
  std::string_view name;
  bool required;  // in the object form; a missing optional field is left as the caller set it
};

// A record's shape for `Reader::read_record`.
struct RecordSpec {
  std::string_view name;              // "LedgerEntry": expected texts "struct LedgerEntry", ...
  std::span<const FieldSpec> fields;  // declaration order
  std::size_t array_min;              // elements the array form must hold; later ones may be left out
};

class Reader {
 public:
  explicit Reader(std::string_view text) noexcept : text_(text) {}

  // ---- state
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] const Fault& fault() const { return fault_; }
  // The fault as "{description} at line {L} column {C}".
  [[nodiscard]] std::string fault_text() const { return fault_.text(); }
  [[nodiscard]] std::size_t offset() const { return pos_; }
  [[nodiscard]] std::string_view text() const { return text_; }

  // ---- faults (each returns false)
  // Fails at the position reached (the column names the last byte consumed).
  bool fail(std::string description);
  // Fails naming the next, unconsumed byte.
  bool fail_peek(std::string description);
  // "invalid type: {found}, expected {expected}", describing the value at hand (scalars are consumed
  // to describe them; an array or object is described without being consumed).
  bool fail_invalid_type(std::string_view expected);
  // "invalid value: {found}, expected {expected}" at the position reached.
  bool fail_invalid_value(std::string_view found, std::string_view expected);
  // "invalid length {n}, expected {expected}" at the position reached.
  bool fail_invalid_length(std::size_t n, std::string_view expected);

  // ---- low level
  // Skips JSON whitespace (space, tab, line feed, carriage return) and returns the next byte
  // (0 to 255) without consuming it, or -1 at the end of the text.
  int peek_ws();
  // Consumes `n` bytes (never past the end).
  void advance(std::size_t n = 1);
  // After a complete value: only whitespace may follow to the end, else "trailing characters".
  bool finish();

  // ---- typed values (each skips leading whitespace)
  bool read_string(std::string& out);  // expected "a string"
  bool read_bool(bool& out);           // expected "a boolean"
  bool read_u64(std::uint64_t& out);   // expected "u64"
  bool read_u32(std::uint32_t& out);   // expected "u32"
  bool read_number(Number& out);       // any JSON number
  bool read_null();                    // expected "unit"
  bool read_optional_string(std::optional<std::string>& out);
  bool read_optional_bool(std::optional<bool>& out);
  bool read_optional_u32(std::optional<std::uint32_t>& out);
  bool read_optional_u64(std::optional<std::uint64_t>& out);
  bool read_string_list(std::vector<std::string>& out);
  bool read_u64_list(std::vector<std::uint64_t>& out);

  // Null leaves `out` absent; any other value is read by `read_inner(T&)`.
  template <typename T, typename F>
  bool read_optional(std::optional<T>& out, F&& read_inner) {
    bool is_null = false;
    if (!read_null_or_value(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    T value{};
    if (!read_inner(value)) return false;
    out = std::move(value);
    return true;
  }

  // A JSON array; `read_element()` is called for each element (expected text "a sequence").
  template <typename F>
  bool read_seq(F&& read_element) {
    return read_seq_impl(&read_element, [](void* ctx) { return (*static_cast<F*>(ctx))(); });
  }

  // A JSON array into `out` (cleared first), each element read by `read_element(T&)`.
  template <typename T, typename F>
  bool read_list(std::vector<T>& out, F&& read_element) {
    out.clear();
    return read_seq([&] {
      out.emplace_back();
      return read_element(out.back());
    });
  }

  // One name of a closed set, written as a JSON string (or as a one-member object whose key is the
  // name and whose value is null). Sets `index` to its position in `names`.
  bool read_variant(std::span<const std::string_view> names, std::size_t& index);
  // `read_variant` into an enumeration whose values are 0, 1, ... in the order of `names`.
  template <typename E>
  bool read_enum(std::span<const std::string_view> names, E& out) {
    std::size_t index = 0;
    if (!read_variant(names, index)) return false;
    out = static_cast<E>(index);
    return true;
  }

  // A record in object or array form; `read_field(i)` reads the value of field `i` of `spec.fields`.
  template <typename F>
  bool read_record(const RecordSpec& spec, F&& read_field) {
    return read_record_impl(spec, &read_field,
                            [](void* ctx, std::size_t i) { return (*static_cast<F*>(ctx))(i); });
  }

  // Reads and drops any well-formed value.
  bool skip_value();
  // Reads any value into a tree (nesting deeper than 127 levels: "recursion limit exceeded").
  bool read_value(Value& out);

 private:
  using SeqFn = bool (*)(void*);
  using FieldFn = bool (*)(void*, std::size_t);
  bool read_seq_impl(void* ctx, SeqFn fn);
  bool read_record_impl(const RecordSpec& spec, void* ctx, FieldFn fn);
  bool read_null_or_value(bool& is_null);
  bool read_unsigned(std::uint64_t max, std::string_view type, std::uint64_t& out);
  // Before each element of an open array (`close` is ']') or object ('}'): at the closing bracket,
  // left unconsumed, sets `more` to false; else consumes the comma that must come before every
  // element but the first and sets `more` to true.
  bool next_element(char close, bool first, bool& more);
  // An object member's key, up to its closing quote.
  bool parse_key(std::string_view& out);
  bool fail_at(std::string description, std::size_t index);
  bool parse_ident(std::string_view rest);
  bool parse_colon();
  // Reads a string body after its opening quote; `out` views the input or `scratch_`.
  bool parse_str(std::string_view& out);
  bool parse_escape();
  bool decode_hex_escape(std::uint32_t& out);
  // How a number cut short by the end of the text is refused: as the end of the text (a number
  // being read) or as an invalid number (one being skipped).
  enum class NumberEnd { Eof, Invalid };
  // Where the parts of a scanned number end: its integer digits, and its exponent's sign or digits
  // begin (0 without an exponent); `is_float` when it has a fraction or an exponent.
  struct NumberText {
    std::size_t int_end = 0;
    std::size_t exp_start = 0;
    bool is_float = false;
  };
  // Consumes a number's text after its minus sign, if any, checking the grammar only.
  bool scan_number(NumberEnd at_end, NumberText& out);
  bool parse_number(bool negative, Number& out);
  bool ignore_number();
  bool ignore_str();
  bool describe_value(std::string& found);
  bool read_value_at_depth(Value& out, int depth);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  Fault fault_;
  std::string scratch_;
};

// Reads a whole text holding one record with `read(Reader&, T&)`: the value, then only whitespace.
// A refusal is an Error whose message is the fault text.
template <typename T, typename F>
Result<T> read_whole(std::string_view text, F&& read) {
  Reader r(text);
  T value{};
  if (!read(r, value) || !r.finish()) return Error(r.fault_text());
  return value;
}

// The position of `name` in `names` (exact, case-sensitive), if it is there.
std::optional<std::size_t> name_index(std::span<const std::string_view> names, std::string_view name);

// Reads a whole text as a value tree.
Result<Value> parse(std::string_view text);

// "invalid type: ..." descriptions of values, as used in the reader's faults.
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);
// The shortest decimal digits that read back as `v`, without exponent, with ".0" for whole values.
std::string float_display(double v);
// For a finite, non-zero `v`: the shortest digits d1..dk (no trailing zeros) and the exponent
// `point` with |v| = 0.d1..dk × 10^point, that read back as `v`.
void shortest_decimal(double v, std::string& digits, int& point);

// ---------------------------------------------------------------------------------------------
// Writer

enum class Style { Compact, Pretty };

// Appends `s` as a JSON string: quote, backslash and U+0000 to U+001F escaped (\b \t \n \f \r, else
// \u00 and two lowercase hex digits); everything else written as its UTF-8 bytes.
void append_string(std::string& out, std::string_view s);

// Appends a finite double as the canonical form writes numbers, ECMAScript's Number-to-String form
// (0 for both zeros; 1e+21; 1e-7).
void append_canonical_number(std::string& out, double v);
// Appends an unsigned integer as the canonical form writes it: converted to the nearest double first
// (up to 2^53 every integer is a double, and its digits are the number's own).
void append_canonical_u64(std::string& out, std::uint64_t v);

class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts a member of the open object: separator, line break and indentation (pretty), the key
  // and the colon. The member's value follows.
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void string(std::string_view s);
  void optional_string(const std::optional<std::string>& s);
  void optional_bool(const std::optional<bool>& b);
  void optional_u64(const std::optional<std::uint64_t>& v);
  void string_list(const std::vector<std::string>& list);
  void u64_list(const std::vector<std::uint64_t>& list);
  // A value tree, members in the tree's order. Fails only for a non-finite double.
  Status value(const Value& v);
  // Null for an absent value, else `write(const T&)`.
  template <typename T, typename F>
  void optional(const std::optional<T>& v, F&& write) {
    if (v) {
      write(*v);
    } else {
      null();
    }
  }
  // An array of the items, each written by `write(const T&)`.
  template <typename T, typename F>
  void list(const std::vector<T>& items, F&& write) {
    begin_array();
    for (const auto& item : items) write(item);
    end_array();
  }

  [[nodiscard]] const std::string& str() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool array;
    bool has_value;
  };
  void before_value();
  void open(char c, bool array);
  void newline_indent();
  void close(char c);

  Style style_;
  std::string out_;
  std::vector<Frame> stack_;
};

// The text of a record written by its `write_json(Writer&)`.
template <typename T>
std::string write_text(const T& record, Style style) {
  Writer w(style);
  record.write_json(w);
  return w.take();
}

// ---------------------------------------------------------------------------------------------
// Record tables: one table per record names each field once, in declaration order, with the member
// that holds it; the same table reads the record (`Reader::read_record`), writes it (an object with
// every field, in table order) and, where every field has one, writes its canonical form (no
// whitespace, members sorted by name, numbers as `append_canonical_u64` writes them: the text
// entry hashes are computed from).

// How a value is read and written, and optionally how its canonical form is appended
// (`static void canonical(std::string&, const T&)`).
template <typename T>
struct Codec;

// A codec that writes the canonical form of a `T`.
template <typename C, typename T>
concept CanonicalCodec = requires(std::string& out, const T& v) {
  C::canonical(out, v);
};

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& v) { return r.read_string(v); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static void canonical(std::string& out, const std::string& v) { append_string(out, v); }
};
template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& v) { return r.read_bool(v); }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static void canonical(std::string& out, bool v) { out.append(v ? "true" : "false"); }
};
template <>
struct Codec<std::uint64_t> {
  static bool read(Reader& r, std::uint64_t& v) { return r.read_u64(v); }
  static void write(Writer& w, std::uint64_t v) { w.u64(v); }
  static void canonical(std::string& out, std::uint64_t v) { append_canonical_u64(out, v); }
};
template <>
struct Codec<std::uint32_t> {
  static bool read(Reader& r, std::uint32_t& v) { return r.read_u32(v); }
  static void write(Writer& w, std::uint32_t v) { w.u64(v); }
  static void canonical(std::string& out, std::uint32_t v) { append_canonical_u64(out, v); }
};

// A record with `static bool read_json(Reader&, T&)` and `void write_json(Writer&) const`.
template <typename T>
concept SelfCoded = requires(Reader& r, Writer& w, T& v, const T& c) {
  { T::read_json(r, v) } -> std::same_as<bool>;
  c.write_json(w);
};
// A record that also appends its canonical form with `void append_canonical(std::string&) const`.
template <typename T>
concept CanonicallySelfCoded = SelfCoded<T> && requires(std::string& out, const T& c) {
  c.append_canonical(out);
};
template <SelfCoded T>
struct Codec<T> {
  static bool read(Reader& r, T& v) { return T::read_json(r, v); }
  static void write(Writer& w, const T& v) { v.write_json(w); }
  static void canonical(std::string& out, const T& v) requires CanonicallySelfCoded<T> {
    v.append_canonical(out);
  }
};

// Null for an absent value.
template <typename T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& v) {
    return r.read_optional(v, [&r](T& inner) { return Codec<T>::read(r, inner); });
  }
  static void write(Writer& w, const std::optional<T>& v) {
    w.optional(v, [&w](const T& inner) { Codec<T>::write(w, inner); });
  }
  static void canonical(std::string& out, const std::optional<T>& v) requires CanonicalCodec<Codec<T>, T> {
    if (v) {
      Codec<T>::canonical(out, *v);
    } else {
      out.append("null");
    }
  }
};

// An array.
template <typename T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& v) {
    return r.read_list(v, [&r](T& item) { return Codec<T>::read(r, item); });
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.list(v, [&w](const T& item) { Codec<T>::write(w, item); });
  }
  static void canonical(std::string& out, const std::vector<T>& v) requires CanonicalCodec<Codec<T>, T> {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      Codec<T>::canonical(out, v[i]);
    }
    out += ']';
  }
};

// Whether the object form may leave a field out.
enum class Presence {
  Required,
  MayBeMissing,  // left as the caller set it before reading
};

// One field of `Record`: its name, whether it may be missing, how it is read and written, and how
// its canonical form is appended (null when its codec has none).
template <typename Record>
struct Field {
  std::string_view name;
  Presence presence;
  bool (*read)(Reader&, Record&);
  void (*write)(Writer&, const Record&);
  void (*canonical)(std::string&, const Record&);
  bool has_canonical;  // whether `canonical` is set (a flag, so that compile-time checks need not
                       // compare function pointers, which sanitizer builds cannot do there)
};

template <typename M>
struct MemberPointer;
template <typename R, typename V>
struct MemberPointer<V R::*> {
  using Record = R;
  using Member = V;
};

template <typename V>
inline constexpr bool kIsOptional = false;
template <typename V>
inline constexpr bool kIsOptional<std::optional<V>> = true;

// The field held in member `M`, read and written by `C` (by default the member type's codec). An
// optional member may be missing from the object form, any other is required, unless `presence`
// says otherwise.
template <auto M, typename C = Codec<typename MemberPointer<decltype(M)>::Member>>
constexpr Field<typename MemberPointer<decltype(M)>::Record> field(std::string_view name,
                                                                   std::optional<Presence> presence = {}) {
  using Record = typename MemberPointer<decltype(M)>::Record;
  using Member = typename MemberPointer<decltype(M)>::Member;
  void (*canonical)(std::string&, const Record&) = nullptr;
  if constexpr (CanonicalCodec<C, Member>) {
    canonical = [](std::string& out, const Record& in) { C::canonical(out, in.*M); };
  }
  return {name,
          presence.value_or(kIsOptional<Member> ? Presence::MayBeMissing : Presence::Required),
          [](Reader& r, Record& out) { return C::read(r, out.*M); },
          [](Writer& w, const Record& in) { C::write(w, in.*M); },
          canonical,
          CanonicalCodec<C, Member>};
}

// The fields of one record, in declaration order.
template <typename Record, std::size_t N>
struct RecordTable {
  std::string_view name;  // "LedgerEntry": expected texts "struct LedgerEntry", ...
  std::size_t array_min;  // elements the array form must hold; later ones may be left out
  std::array<FieldSpec, N> specs;
  std::array<Field<Record>, N> fields;
  // The fields' positions in the order of their names' bytes: for names of plain ASCII, the order of
  // their UTF-16 code units that the canonical form sorts members into.
  std::array<std::size_t, N> canonical_order;

  // Whether the table can write the canonical form: every field has a canonical writer, and every
  // name is plain printable ASCII that needs no escape (so that byte order is the canonical order
  // and the name is written as it is).
  [[nodiscard]] constexpr bool writes_canonical_form() const {
    for (const auto& f : fields) {
      if (!f.has_canonical) return false;
      for (const char c : f.name) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
      }
    }
    return true;
  }

  // The canonical order without the fields named in `left_out`, each of which must be a field of
  // the table (else the table cannot be evaluated at compile time).
  template <std::size_t K>
  [[nodiscard]] constexpr std::array<std::size_t, N - K> canonical_order_without(
      const std::array<std::string_view, K>& left_out) const {
    for (const auto left : left_out) {
      bool found = false;
      for (const auto& f : fields) found = found || f.name == left;
      if (!found) throw "a field left out of the canonical form is not in the table";
    }
    std::array<std::size_t, N - K> order{};
    std::size_t n = 0;
    for (const std::size_t i : canonical_order) {
      bool kept = true;
      for (const auto left : left_out) kept = kept && fields[i].name != left;
      if (kept) order[n++] = i;
    }
    return order;
  }

  // Reads the record in object or array form (`Reader::read_record`).
  bool read(Reader& r, Record& out) const {
    return r.read_record(RecordSpec{name, specs, array_min},
                         [&](std::size_t i) { return fields[i].read(r, out); });
  }
  // Writes the record as an object holding every field, in table order.
  void write(Writer& w, const Record& in) const {
    w.begin_object();
    for (const auto& f : fields) {
      w.key(f.name);
      f.write(w, in);
    }
    w.end_object();
  }
};

template <typename Record, typename... Fields>
constexpr RecordTable<Record, sizeof...(Fields)> record_table(std::string_view name, std::size_t array_min,
                                                              Fields... fields) {
  constexpr std::size_t n = sizeof...(Fields);
  RecordTable<Record, n> table{name,
                               array_min,
                               {FieldSpec{fields.name, fields.presence == Presence::Required}...},
                               {Field<Record>(fields)...},
                               {}};
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = i;
    while (at > 0 && table.fields[i].name < table.fields[table.canonical_order[at - 1]].name) {
      table.canonical_order[at] = table.canonical_order[at - 1];
      --at;
    }
    table.canonical_order[at] = i;
  }
  return table;
}

// The text that starts member `I` of `Table` in the canonical form: `,"name":` (`"name":` for the
// first member, from the second character on).
template <const auto& Table, std::size_t I>
inline constexpr auto kCanonicalKey = [] {
  constexpr std::string_view name = Table.fields[I].name;
  std::array<char, name.size() + 4> text{};
  text[0] = ',';
  text[1] = '"';
  for (std::size_t i = 0; i < name.size(); ++i) text[i + 2] = name[i];
  text[name.size() + 2] = '"';
  text[name.size() + 3] = ':';
  return text;
}();

// Appends the canonical form of `record`: an object of the fields of `Table` at the positions `Order`
// lists (one of the table's canonical orders), in that order. Written out at compile time, field by
// field, with the names as literal texts, so that no tree, member map or key text is built.
// `Order` is taken by value: a reference to a member of a table is not accepted as a template
// argument by every compiler this builds with.
template <const auto& Table, auto Order, typename Record>
void append_canonical(std::string& out, const Record& record) {
  static_assert(Table.writes_canonical_form(), "a field of the record has no canonical form");
  out += '{';
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    ((out.append(kCanonicalKey<Table, Order[K]>.data() + (K == 0 ? 1 : 0),
                 kCanonicalKey<Table, Order[K]>.size() - (K == 0 ? 1 : 0)),
      Table.fields[Order[K]].canonical(out, record)),
     ...);
  }
  (std::make_index_sequence<Order.size()>{});
  out += '}';
}

// The same with every field of the table, sorted by name.
template <const auto& Table, typename Record>
void append_canonical(std::string& out, const Record& record) {
  append_canonical<Table, Table.canonical_order>(out, record);
}

// Counts the members of an aggregate whose members are scalars or classes with constructors (no
// nested aggregates): the most values it can be brace-initialised from. Lets a record's table be
// checked against the record at compile time.
struct AnyMember {
  template <typename T>
  operator T() const;  // never defined: used only in unevaluated checks
};
template <typename T, typename... Members>
constexpr std::size_t member_count() {
  if constexpr (requires { T{Members{}..., AnyMember{}}; }) {
    return member_count<T, Members..., AnyMember>();
  } else {
    return sizeof...(Members);
  }
}

}  // namespace tamsel::core::json

/*
 * Holds the JSON reader and writer to exact values, output bytes and error messages, so a reworded
 * fault or a shifted column fails as surely as a wrong value. Text goes in through `parse`, which
 * builds a value tree, or through a `Reader` whose typed calls fill the caller's variables, with
 * `finish` called after them where the rest of the text matters. One record shape is read twice
 * over, by a hand-written switch and by a compile-time table that also writes. Reported columns
 * depend on the spacing of an input, so that spacing is part of its expected result.
 */
#include "tamsel/core/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "tamsel/core/canonical_json.hpp"

namespace tamsel::core::json {
namespace {

// Success comes back as `(read)`, so a text accepted by mistake shows up as a plain string
// mismatch, and `error()` is asked for only after a failed parse.
std::string parse_fault(std::string_view text) {
  auto r = parse(text);
  return r.ok() ? std::string("(read)") : r.error().message;
}

TEST(JsonReader, SyntaxRefusalsNameTheFaultAndWhereReadingStopped) {
  struct Case {
    std::string input;
    std::string fault;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"truE", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {std::string("\"a\x01\""),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\xC2\xA0{}", "expected value at line 1 column 1"},
      {"[\n1,\n x]", "expected value at line 3 column 2"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fault(c.input), c.fault) << "input: " << c.input;
}

TEST(JsonReader, ReadsValuesAndDecodesEscapes) {
  // Blanks stand before the object, around a colon and after the end, carriage return, line feed
  // and tab among them; all of them have to be skipped.
  auto v =
      parse(" {\"a\" : [1, -2, 1.5, true, false, null, \"x\\u00e9\\ud83d\\ude00\\/\\n\"], \"b\":{}}\r\n\t");
  ASSERT_TRUE(v.ok()) << v.error().message;
  ASSERT_EQ(v->object.size(), 2u);
  const auto& arr = v->object[0].second.array;
  // Fatal on a mismatch, because the indexes up to 6 used below would run past the end of a
  // shorter array.
  ASSERT_EQ(arr.size(), 7u);
  EXPECT_EQ(arr[0].number, Number::from_u64(1));
  EXPECT_EQ(arr[1].number, Number::from_i64(-2));
  EXPECT_EQ(arr[2].number, Number::from_f64(1.5));
  EXPECT_TRUE(arr[3].boolean);
  EXPECT_EQ(arr[5].kind, Value::Kind::Null);
  EXPECT_EQ(arr[6].string, "x\xC3\xA9\xF0\x9F\x98\x80/\n");
  EXPECT_EQ(v->object[1].second.kind, Value::Kind::Object);
}

TEST(JsonReader, NumberKinds) {
  struct Case {
    std::string input;
    Number number;
  };
  // Whole numbers stay integers as long as 64 bits hold them: 2^64 - 1 is unsigned, and one more
  // turns into a float; INT64_MIN is signed, and one less turns into a float. `-0` is a float
  // because an integer would lose the sign. A fraction or an exponent makes a float even of a
  // whole value. Too small is no fault: `1e-400` reads as 0, whereas `1e400` is refused.
  const Case cases[] = {
      {"18446744073709551615", Number::from_u64(18446744073709551615ull)},
      {"18446744073709551616", Number::from_f64(18446744073709551616.0)},
      {"-9223372036854775808", Number::from_i64(INT64_MIN)},
      {"-9223372036854775809", Number::from_f64(-9223372036854775809.0)},
      {"-0", Number::from_f64(-0.0)},
      {"3.0", Number::from_f64(3.0)},
      {"1E+2", Number::from_f64(100.0)},
      {"1e-400", Number::from_f64(0.0)},
      {"5e-324", Number::from_f64(5e-324)},
  };
  for (const auto& c : cases) {
    auto v = parse(c.input);
    ASSERT_TRUE(v.ok()) << c.input << ": " << v.error().message;
    // The kind has a check of its own, so `3.0` read as an integer fails here whatever equality
    // between two numbers makes of the difference.
    EXPECT_EQ(v->number.kind, c.number.kind) << c.input;
    EXPECT_EQ(v->number, c.number) << c.input;
  }
}

TEST(JsonReader, TypedReadersDescribeWhatTheyFound) {
  struct Case {
    std::string input;
    std::string fault;
  };
  // A number of the wrong kind is an invalid type, while an integer outside the range is an
  // invalid value, hence the different wording for `3.0` and `-1`. Scalars are reported after
  // their last character. A sequence or map is reported before its opening bracket, which has not
  // been taken yet: `[1]` gives column 0 and ` {}` gives 1, for the blank in front.
  const Case cases[] = {
      {"\"3\"", "invalid type: string \"3\", expected u64 at line 1 column 3"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"3.0", "invalid type: floating point `3.0`, expected u64 at line 1 column 3"},
      {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
      {"null", "invalid type: null, expected u64 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected u64 at line 1 column 0"},
      {" {}", "invalid type: map, expected u64 at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    std::uint64_t v = 0;
    // `finish` runs only if the read succeeded, so the first fault is the one that `fault_text`
    // returns.
    EXPECT_FALSE(r.read_u64(v) && r.finish()) << c.input;
    EXPECT_EQ(r.fault_text(), c.fault) << c.input;
  }
  // 4294967296 is 2^32, one past what 32 bits hold. It fits a u64, so the refusal has to come from
  // the narrower range check.
  Reader r32("4294967296");
  std::uint32_t v32 = 0;
  EXPECT_FALSE(r32.read_u32(v32));
  EXPECT_EQ(r32.fault_text(), "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  Reader rs("\"tab\\tq\\\"\\u0001\"");
  std::uint64_t v = 0;
  EXPECT_FALSE(rs.read_u64(v));
  EXPECT_EQ(rs.fault().description, "invalid type: string \"tab\\tq\\\"\\u{1}\", expected u64");
  Reader rstr("5");
  std::string s;
  EXPECT_FALSE(rstr.read_string(s));
  EXPECT_EQ(rstr.fault_text(), "invalid type: integer `5`, expected a string at line 1 column 1");
}

TEST(JsonReader, ReadsLargestIntegers) {
  // The accepted side of both limits: 2^64 - 1 and 2^32 - 1 must come through without wrapping or
  // rounding.
  Reader r("18446744073709551615");
  std::uint64_t v = 0;
  ASSERT_TRUE(r.read_u64(v) && r.finish());
  EXPECT_EQ(v, 18446744073709551615ull);
  Reader r32("4294967295");
  std::uint32_t v32 = 0;
  ASSERT_TRUE(r32.read_u32(v32) && r32.finish());
  EXPECT_EQ(v32, 4294967295u);
}

// The order here counts twice: it is the order of elements in the array form, and its indexes are
// the case labels in `read_pair`. The flag says whether an object must have the member, so
// `{"name":"n"}` is refused for lack of `size` but not for lack of `note`.
constexpr FieldSpec kPairFields[] = {{"name", true}, {"note", false}, {"size", true}};
// The 2 is the least number of elements the array form may have. `["n",null]` may therefore stop
// before `size`, although an object may not leave it out, and `["n"]` is refused with length 1.
constexpr RecordSpec kPairSpec{"Pair", kPairFields, 2};

struct Pair {
  std::string name;
  std::optional<std::string> note;
  // Neither 0 nor a number used in the inputs, so a field that was left out can be told from one
  // that was read.
  std::uint64_t size = 7;
};

// `read_whole` supplies the reader and an empty `Pair`, and also refuses text after the record.
// `read_record` deals with brackets, names, duplicates and unknown members, and calls back with
// the index of the field whose value comes next.
Result<Pair> read_pair(std::string_view text) {
  return read_whole<Pair>(text, [](Reader& r, Pair& p) {
    return r.read_record(kPairSpec, [&](std::size_t i) {
      // The callback must read exactly the value of field `i`. A case that does not match the
      // order of `kPairFields` would put a value in the wrong member or refuse it for its type.
      switch (i) {
        case 0:
          return r.read_string(p.name);
        case 1:
          return r.read_optional_string(p.note);
        default:
          return r.read_u64(p.size);
      }
    });
  });
}

std::string pair_fault(std::string_view text) {
  auto r = read_pair(text);
  return r.ok() ? std::string("(read)") : r.error().message;
}

TEST(JsonRecord, ObjectAndArrayForms) {
  // The members come in another order than the table, and `extra` is not in it: its nested value
  // has to be skipped whole before `name` can be found.
  auto a = read_pair(R"({"size":3,"extra":{"deep":[1,{"x":null}],"s":"\u0041"},"name":"n"})");
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->name, "n");
  EXPECT_FALSE(a->note.has_value());
  EXPECT_EQ(a->size, 3u);
  auto b = read_pair(R"(["n","x",4])");
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(b->note, "x");
  EXPECT_EQ(b->size, 4u);
  auto c = read_pair(R"(["n",null])");
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(c->size, 7u);  // left out at the end: the caller's default stays
}

// The members are declared in another order than the fields: the table binds each field to its
// member, for reading in both forms and for writing.
struct Shuffled {
  std::uint64_t size = 7;
  std::optional<std::string> note;
  std::string name;
};
// Table order decides the array form and the written form, and here `size` comes last though the
// struct declares it first. The name `Pair` and the minimum of 2 repeat `kPairSpec`, so the two
// ways of reading can be held to the same messages.
constexpr auto kShuffledFields =
    record_table<Shuffled>("Pair", 2, field<&Shuffled::name>("name"), field<&Shuffled::note>("note"),
                           field<&Shuffled::size>("size"));

Result<Shuffled> read_shuffled(std::string_view text) {
  return read_whole<Shuffled>(text, [](Reader& r, Shuffled& s) { return kShuffledFields.read(r, s); });
}

TEST(JsonRecordTable, OneTableReadsAndWritesEachFieldByName) {
  // Both texts must fill the struct alike. In the array form only the position tells the fields
  // apart, so binding by declaration order would hand `"n"` to `size`.
  for (const char* text : {R"(["n","x",4])", R"({"size":4,"note":"x","name":"n"})"}) {
    auto s = read_shuffled(text);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(s->name, "n");
    EXPECT_EQ(s->note, "x");
    EXPECT_EQ(s->size, 4u);
    Writer w(Style::Compact);
    kShuffledFields.write(w, *s);
    EXPECT_EQ(w.str(), R"({"name":"n","note":"x","size":4})");  // table order, every field
  }
  auto defaults = read_shuffled(R"(["n",null])");
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->size, 7u);
  // An empty optional is written as `null` and the default 7 is written out; neither is dropped
  // from the object.
  Writer w(Style::Pretty);
  kShuffledFields.write(w, *defaults);
  EXPECT_EQ(w.str(), "{\n  \"name\": \"n\",\n  \"note\": null,\n  \"size\": 7\n}");
  // An optional member may be missing, another may not; the refusals are the reader's own.
  for (const auto& [text, fault] : std::vector<std::pair<std::string, std::string>>{
           {"{}", "missing field `name` at line 1 column 2"},
           {"{\"name\":\"n\"\n}", "missing field `size` at line 2 column 1"},
           {"[\"n\"]", "invalid length 1, expected struct Pair with 3 elements at line 1 column 5"},
           {"{\"name\":\"n\",\"size\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 21"},
       }) {
    auto s = read_shuffled(text);
    // Fatal, since `error()` below is meant for a failed read only.
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error().message, fault) << text;
  }
}

// Names whose byte order is not their table order, and a value of every canonical kind.
struct Unsorted {
  std::string b;
  std::uint64_t big = 0;
  std::optional<std::string> a;
  std::vector<std::string> upper_b;
  bool ab = false;
};
constexpr auto kUnsortedFields = record_table<Unsorted>(
    "Unsorted", 5, field<&Unsorted::b>("b"), field<&Unsorted::big>("big"), field<&Unsorted::a>("a"),
    field<&Unsorted::upper_b>("B"), field<&Unsorted::ab>("ab"));
constexpr std::array<std::string_view, 2> kLeftOut = {"big", "a"};
// The result holds indexes into the full table, not names, so it can be used only together with
// `kUnsortedFields`.
constexpr auto kWithoutBigAndA = kUnsortedFields.canonical_order_without(kLeftOut);

// Ties the five fields of the table to the five members of the struct: a sixth member would stop
// the build here until the table is looked at again.
static_assert(member_count<Unsorted>() == 5);
static_assert(kUnsortedFields.writes_canonical_form());
// Indexes sorted by the bytes of the names. `B` is 0x42 and comes before the small letters, and a
// prefix comes before the longer name: B, a, ab, b, big are table entries 3, 2, 4, 0, 1.
static_assert(kUnsortedFields.canonical_order == std::array<std::size_t, 5>{3, 2, 4, 0, 1});
// Taking out `big` (1) and `a` (2) leaves 3, 4, 0; the entries that stay keep their order and
// their numbers.
static_assert(kWithoutBigAndA == std::array<std::size_t, 3>{3, 4, 0});

// The canonical form a table writes is the canonical form of the line it writes.
TEST(JsonRecordTable, CanonicalFormIsTheLineCanonicalised) {
  // The second record has text that needs escaping and 2^53 + 1, the first whole number a double
  // can't hold, so the two routes would part if only one of them went through a double. Its `a` is
  // present but empty, while the third record has none, which must be written differently.
  const std::vector<Unsorted> records = {
      {},
      {"tab\t quote\" \xC3\xA9", (std::uint64_t{1} << 53) + 1, "", {"x", "\x01"}, true},
      {"", std::numeric_limits<std::uint64_t>::max(), std::nullopt, {}, false},
  };
  for (const auto& record : records) {
    Writer w(Style::Compact);
    kUnsortedFields.write(w, record);
    auto canonical = canonical_json::canonicalize(w.str());
    ASSERT_TRUE(canonical.ok());
    // The text already in `out` shows that the canonical form is appended and does not replace
    // what is there.
    std::string out = "prefix";
    append_canonical<kUnsortedFields>(out, record);
    EXPECT_EQ(out, "prefix" + *canonical) << w.str();
  }
  std::string out;
  // With a shorter order given, `a` and `big` vanish with their commas. The control character is
  // escaped, while the two bytes of the accented letter stay as they are.
  append_canonical<kUnsortedFields, kWithoutBigAndA>(out, records[1]);
  EXPECT_EQ(out, "{\"B\":[\"x\",\"\\u0001\"],\"ab\":true,\"b\":\"tab\\t quote\\\" \xC3\xA9\"}");
}

TEST(JsonRecord, Refusals) {
  struct Case {
    std::string input;
    std::string fault;
  };
  // A repeated name is refused before its colon is taken, after any blanks: the second `name` ends
  // at column 27 and the blank makes it 28. A fourth array element counts as trailing characters.
  // Skipped values are worded differently from the record around them: a comma before `}` is a
  // trailing comma in the record, but inside the unknown `x` it means that a key must follow.
  const Case cases[] = {
      {"{}", "missing field `name` at line 1 column 2"},
      {"{\"name\":\"n\"\n}", "missing field `size` at line 2 column 1"},
      {"{\"name\":\"n\",\"note\":null,\"note\":\"x\"}", "duplicate field `note` at line 1 column 30"},
      {"{\"name\":\"n\",\"size\":1,\"name\" :1}", "duplicate field `name` at line 1 column 28"},
      {"[\"n\"]", "invalid length 1, expected struct Pair with 3 elements at line 1 column 5"},
      {"[]", "invalid length 0, expected struct Pair with 3 elements at line 1 column 2"},
      {"[\"n\",null,1,2]", "trailing characters at line 1 column 13"},
      {"[\"n\",null,1,]", "trailing comma at line 1 column 13"},
      {"[\"n\",null,1", "EOF while parsing a list at line 1 column 11"},
      {"\"n\"", "invalid type: string \"n\", expected struct Pair at line 1 column 3"},
      {"null", "invalid type: null, expected struct Pair at line 1 column 4"},
      {"{\"name\":\"n\",\"size\":1,}", "trailing comma at line 1 column 22"},
      {"{\"name\":\"n\" \"size\":1}", "expected `,` or `}` at line 1 column 13"},
      {"{\"name\":\"n\",\"size\":1,\"x\":[1,}", "expected value at line 1 column 29"},
      {"{\"name\":\"n\",\"size\":1,\"x\":{\"a\":1,}}", "key must be a string at line 1 column 33"},
      {"{\"name\":\"n\",\"size\":1,\"x\":[1 2]}", "expected `,` or `]` at line 1 column 29"},
      {"{\"name\":\"n\",\"size\":1,\"x\":[", "EOF while parsing a list at line 1 column 26"},
      {"{\"name\":\"n\",\"size\":1,\"x\":{", "EOF while parsing an object at line 1 column 26"},
      {"{\"name\":\"n\",\"size\":1,\"x\":01}", "invalid number at line 1 column 27"},
      {"{\"name\":\"n\",\"size\":1} x", "trailing characters at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(pair_fault(c.input), c.fault) << "input: " << c.input;
}

TEST(JsonRecord, SkippedValuesNeedOnlyBeWellFormed) {
  // `1e999` is too large for a double, yet it passes because a skipped number is checked for its
  // form and never converted.
  EXPECT_EQ(pair_fault(R"({"x":1e999,"name":"n","size":1})"), "(read)");
  EXPECT_EQ(pair_fault(R"({"x":[[[[{"a":[true,false,null,-0.5e-3]}]]]],"name":"n","size":1})"), "(read)");
}

// A number read as a value and one skipped as an unknown member follow one grammar and fail at the
// same place; only a number cut short by the end of the text is told apart: a value read says the
// text ended, a skipped one calls the number invalid.
TEST(JsonRecord, SkippedNumbersFailWhereReadNumbersDoAndCallACutNumberInvalid) {
  struct Case {
    std::string number;
    std::string read_fault;     // the number alone, read as a value
    std::string skipped_fault;  // the number as the value of an unknown member, then the text ends
  };
  // The text before the number, `{"x":`, takes five columns, so a fault at the same place shows up
  // five higher: 2 becomes 7 for `01`, 6 becomes 11 for `1.5e+x`. `1e400` is out of range only
  // when read; skipped, it passes, and the missing brace is reported at 5 + 5 = 10.
  const Case cases[] = {
      {"-", "EOF while parsing a value at line 1 column 1", "invalid number at line 1 column 6"},
      {"1.", "EOF while parsing a value at line 1 column 2", "invalid number at line 1 column 7"},
      {"1e", "EOF while parsing a value at line 1 column 2", "invalid number at line 1 column 7"},
      {"-1e-", "EOF while parsing a value at line 1 column 4", "invalid number at line 1 column 9"},
      {"-a", "invalid number at line 1 column 2", "invalid number at line 1 column 7"},
      {"01", "invalid number at line 1 column 2", "invalid number at line 1 column 7"},
      {"1.a", "invalid number at line 1 column 3", "invalid number at line 1 column 8"},
      {"1.5e+x", "invalid number at line 1 column 6", "invalid number at line 1 column 11"},
      {"1e400", "number out of range at line 1 column 5", "EOF while parsing an object at line 1 column 10"},
      {"-0.5e-3", "(read)", "EOF while parsing an object at line 1 column 12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_fault(c.number), c.read_fault) << c.number;
    EXPECT_EQ(pair_fault("{\"x\":" + c.number), c.skipped_fault) << c.number;
  }
}

TEST(JsonVariant, NamesAndTheirObjectForm) {
  static constexpr std::array<std::string_view, 3> kNames = {"red", "green", "blue"};
  struct Case {
    std::string input;
    std::string fault;  // empty: reads as index 1
  };
  // A name may stand alone or be the single key of an object whose value is `null`. Names are
  // matched with their case, so `Green` is unknown. A second member is refused at column 13, the
  // end of `null`, without looking at its name.
  const Case cases[] = {
      {"\"green\"", ""},
      {"{\"green\":null}", ""},
      {" { \"green\" : null } ", ""},
      {"\"Green\"", "unknown variant `Green`, expected one of `red`, `green`, `blue` at line 1 column 7"},
      {"null", "expected value at line 1 column 1"},
      {"1", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {"{\"green\":1}", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {"{\"green\":null,\"x\":1}", "expected value at line 1 column 13"},
      {"{\"green\":null", "EOF while parsing an object at line 1 column 13"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    // 99 is no index into the three names, so a read that reports success without setting the
    // index fails the check below.
    std::size_t index = 99;
    const bool ok = r.read_variant(kNames, index) && r.finish();
    if (c.fault.empty()) {
      EXPECT_TRUE(ok) << c.input << ": " << r.fault_text();
      EXPECT_EQ(index, 1u);
    } else {
      EXPECT_FALSE(ok) << c.input;
      EXPECT_EQ(r.fault_text(), c.fault) << c.input;
    }
  }
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  std::string out;
  // The length 17 counts the bytes of the literal up to `\x1f`, and the zero byte is added as a
  // string of its own. The slash, 0x7f and the UTF-8 letter must come out unchanged.
  append_string(out, std::string("a\"b\\c/d\x7f\xC3\xA9\b\t\n\f\r\x01\x1f", 17) + std::string(1, '\0'));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\x7f\xC3\xA9\\b\\t\\n\\f\\r\\u0001\\u001f\\u0000\"");
}

// Strings are scanned several bytes at a time: a byte that ends the plain run must be found at
// every position in and across those groups, in writing and in reading (with the fault's column).
TEST(JsonStrings, SpecialBytesAtEveryPosition) {
  const auto naive_escape = [](std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
      // Where `char` is signed, 0xC3 would be negative and count as less than 0x20, so the
      // comparison needs the unsigned value.
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"')
        out += "\\\"";
      else if (c == '\\')
        out += "\\\\";
      else if (c == '\n')
        out += "\\n";
      else if (c == '\t')
        out += "\\t";
      else if (c < 0x20)
        out += fmt::format("\\u{:04x}", c);
      else
        out += ch;
    }
    return out + "\"";
  };
  const std::string specials[] = {
      "\"",   "\\",  "\n", "\t", std::string(1, '\0'), "\x1f", "\x7f", "\xC3\xA9", "\xF0\x9F\x98\x80",
      "\xFF", "\xC3"};
  // The special bytes have 19 plain ones around them, split differently in each round, so they
  // come first, last and at every offset between. The letters differ before and after, which would
  // expose a run copied from the wrong side.
  for (std::size_t at = 0; at < 20; ++at) {
    for (const auto& special : specials) {
      const std::string text = std::string(at, 'a') + special + std::string(19 - at, 'c');
      std::string written;
      append_string(written, text);
      EXPECT_EQ(written, naive_escape(text)) << at;
      // 0xFF never occurs in UTF-8, and a lone 0xC3 is followed here by `c` or the closing quote,
      // neither of which can continue it. The writer passes both on unchanged; only reading them
      // back is refused.
      const bool valid_utf8 = special != "\xFF" && special != "\xC3";
      const bool raw_control = special.size() == 1 && static_cast<unsigned char>(special[0]) < 0x20;
      // As written, it reads back as the same text.
      if (valid_utf8) {
        Reader r(written);
        std::string back;
        EXPECT_TRUE(r.read_string(back) && r.finish()) << at << ": " << r.fault_text();
        EXPECT_EQ(back, text) << at;
      }
      // The text put between quotes unescaped: refused at the byte itself, or read as it is.
      const std::string quoted = "\"" + text + "\"";
      Reader raw(quoted);
      std::string back;
      const bool read = raw.read_string(back);
      // An unescaped quote ends the string early, so the read succeeds with the `at` letters
      // before it. What follows stays unread, because `finish` is not called.
      if (special == "\"") {
        EXPECT_TRUE(read);
        EXPECT_EQ(back, std::string(at, 'a'));
      } else if (special == "\\") {
        EXPECT_FALSE(read);  // "\\c" is no escape, and "\\\"" leaves the string open
      } else if (raw_control) {
        EXPECT_FALSE(read);
        // The fault names the position after the byte: a line feed starts line 2.
        const std::string where =
            special == "\n" ? "line 2 column 0" : fmt::format("line 1 column {}", at + 2);
        EXPECT_EQ(raw.fault_text(),
                  "control character (\\u0000-\\u001F) found while parsing a string at " + where);
      } else if (!valid_utf8) {
        EXPECT_FALSE(read);
        EXPECT_EQ(raw.fault_text(), fmt::format("invalid unicode code point at line 1 column {}", at + 2));
      } else {
        EXPECT_TRUE(read) << raw.fault_text();
        EXPECT_EQ(back, text);
      }
    }
  }
}

TEST(JsonWriter, CompactAndPrettyForms) {
  // Each key is followed by exactly one value, and the calls name no commas or line breaks. The
  // same sequence can so be run in both styles, where only the layout may differ.
  auto build = [](Writer& w) {
    w.begin_object();
    w.key("a");
    w.u64(1);
    w.key("list");
    w.begin_array();
    w.string("x");
    w.begin_object();
    w.key("k");
    w.null();
    w.end_object();
    w.end_array();
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("obj");
    w.begin_object();
    w.end_object();
    w.key("neg");
    w.i64(-5);
    w.end_object();
  };
  Writer compact(Style::Compact);
  build(compact);
  EXPECT_EQ(compact.str(), R"({"a":1,"list":["x",{"k":null}],"empty":[],"obj":{},"neg":-5})");
  Writer pretty(Style::Pretty);
  build(pretty);
  // Each level adds two blanks, but an empty array or object stays closed up on one line in the
  // pretty form too.
  EXPECT_EQ(pretty.str(),
            "{\n  \"a\": 1,\n  \"list\": [\n    \"x\",\n    {\n      \"k\": null\n    }\n  ],\n"
            "  \"empty\": [],\n  \"obj\": {},\n  \"neg\": -5\n}");
}

TEST(JsonWriter, ValueTreeRoundTrip) {
  const std::string text = R"({"a":[1,-2,1.5,true,null,"\u00e9"],"b":{"c":{}}})";
  auto v = parse(text);
  ASSERT_TRUE(v.ok());
  Writer w;
  ASSERT_TRUE(w.value(*v).ok());
  EXPECT_EQ(w.str(), "{\"a\":[1,-2,1.5,true,null,\"\xC3\xA9\"],\"b\":{\"c\":{}}}");
  // JSON has no way to write infinity. A value tree can still hold one, so `value` returns a
  // result that has to be checked.
  Writer bad;
  EXPECT_EQ(bad.value(Value::from_f64(std::numeric_limits<double>::infinity())).error().message,
            "invalid float value");
}

TEST(JsonDescribe, FloatDisplay) {
  // A whole number keeps a `.0`, so that it can be told from an integer in a message, and negative
  // zero keeps its sign. Large values are written out in full, without an exponent.
  EXPECT_EQ(float_display(1.5), "1.5");
  EXPECT_EQ(float_display(3.0), "3.0");
  EXPECT_EQ(float_display(-0.0), "-0.0");
  EXPECT_EQ(float_display(0.001), "0.001");
  EXPECT_EQ(float_display(1e21), "1000000000000000000000.0");
  // The exact value is 18446744073709551616. Only the digits needed to read back the same double
  // are kept, 18446744073709552, and zeros fill the remaining places.
  EXPECT_EQ(float_display(18446744073709551616.0), "18446744073709552000.0");
}

}  // namespace
}  // namespace tamsel::core::json

/*
 * Writes JSON values in one canonical text form and derives from it the text of a ledger entry
 * that gets signed. `write_value` recurses through the tree; each open object sits on a stack and
 * collects its members as finished key and value texts, keyed by the UTF-16 form of the name.
 * Closing an object joins those texts into whatever encloses it, or into the output at the
 * outermost level. The begin and end calls must therefore nest properly, and calls made with no
 * open object return an error.
 */
#include "tamsel/core/canonical_json.hpp"

#include <algorithm>
#include <cmath>

#include "tamsel/core/utf8.hpp"

namespace tamsel::core::canonical_json {

// Where the next piece of text goes: the innermost open object's pending key or value, else the
// final output. Callers ask anew for each piece, because writing a nested object changes the
// stack.
std::string& CanonicalFormatter::sink() {
  if (stack_.empty()) return output_;
  PendingObject& top = stack_.back();
  return top.writing_value ? top.value_text : top.key_text;
}

void CanonicalFormatter::begin_object() {
  stack_.emplace_back();
}

Status CanonicalFormatter::begin_object_key() {
  if (stack_.empty()) return Error("begin_object_key called before begin_object");
  stack_.back().writing_value = false;
  return {};
}

Status CanonicalFormatter::end_object_key() {
  if (stack_.empty()) return Error("end_object_key called before begin_object");
  return {};
}

Status CanonicalFormatter::end_object_value() {
  if (stack_.empty()) return Error("end_object_value called before begin_object");
  PendingObject& top = stack_.back();
  std::string key_text = std::move(top.key_text);
  std::string value_text = std::move(top.value_text);
  // A moved-from string has no specified content, so both are emptied before the next member
  // appends to them.
  top.key_text.clear();
  top.value_text.clear();
  // The key was collected as quoted, escaped JSON; parsing it back gives the bare name to sort by.
  // UTF-16 order differs from byte order: U+1F600 begins with the unit D83D and so comes before
  // U+FF21, though its UTF-8 bytes come after.
  TAMSEL_TRY_ASSIGN(key, json::parse(key_text));
  if (key.kind != json::Value::Kind::String) return Error("invalid UTF-8 key");
  std::u16string sort_key = utf8::to_utf16(key.string);
  auto it = top.members.find(sort_key);
  if (it != top.members.end()) {
    // For a duplicate name the last value wins, so the object never holds the same key twice.
    it->second.value_text = std::move(value_text);
  } else {
    top.members.emplace(std::move(sort_key), Member{std::move(key_text), std::move(value_text)});
  }
  return {};
}

Status CanonicalFormatter::write_member(std::string_view name, const json::Value& value) {
  TAMSEL_TRY(begin_object_key());
  write_string(name);
  TAMSEL_TRY(end_object_key());
  // Switches the sink from key to value. Without it the value would be appended to the key text;
  // `begin_object_key` switches back for the next member.
  stack_.back().writing_value = true;
  TAMSEL_TRY(write_value(value));
  return end_object_value();
}

Status CanonicalFormatter::end_object() {
  if (stack_.empty()) return Error("end_object called before begin_object");
  // Taken off the stack before `sink()` is asked, so that the text lands in the enclosing object's
  // value and not in the object being closed.
  PendingObject done = std::move(stack_.back());
  stack_.pop_back();
  std::string& out = sink();
  out += '{';
  bool first = true;
  for (auto& [sort_key, member] : done.members) {
    if (!first) out += ',';
    first = false;
    out += member.key_text;
    out += ':';
    out += member.value_text;
  }
  out += '}';
  return {};
}

Status CanonicalFormatter::write_array(const std::vector<json::Value>& elements) {
  sink() += '[';
  bool first = true;
  for (const auto& e : elements) {
    if (!first) sink() += ',';
    first = false;
    TAMSEL_TRY(write_value(e));
  }
  sink() += ']';
  return {};
}

void CanonicalFormatter::write_null() {
  sink() += "null";
}

void CanonicalFormatter::write_bool(bool b) {
  sink() += b ? "true" : "false";
}

// Integers pass through double as well, so those beyond 2^53 may be rounded: 9007199254740993 is
// written as 9007199254740992.
Status CanonicalFormatter::write_number(const json::Number& n) {
  switch (n.kind) {
    case json::Number::Kind::U64:
      return write_f64(static_cast<double>(n.u));
    case json::Number::Kind::I64:
      return write_f64(static_cast<double>(n.i));
    case json::Number::Kind::F64:
      return write_f64(n.f);
  }
  return {};
}

Status CanonicalFormatter::write_f64(double v) {
  // NaN and the infinities have no JSON form, so they fail the whole write.
  if (!std::isfinite(v)) return Error("invalid float value");
  json::append_canonical_number(sink(), v);
  return {};
}

void CanonicalFormatter::write_string(std::string_view s) {
  json::append_string(sink(), s);
}

Status CanonicalFormatter::write_value(const json::Value& v) {
  switch (v.kind) {
    case json::Value::Kind::Null:
      write_null();
      return {};
    case json::Value::Kind::Bool:
      write_bool(v.boolean);
      return {};
    case json::Value::Kind::Number:
      return write_number(v.number);
    case json::Value::Kind::String:
      write_string(v.string);
      return {};
    case json::Value::Kind::Array:
      return write_array(v.array);
    case json::Value::Kind::Object:
      begin_object();
      for (const auto& [name, member] : v.object) TAMSEL_TRY(write_member(name, member));
      return end_object();
  }
  return {};
}

Result<std::string> to_canonical(const json::Value& v) {
  // A fresh formatter for each value: after an error its half-filled stack is simply dropped.
  CanonicalFormatter f;
  TAMSEL_TRY(f.write_value(v));
  return f.take_output();
}

Result<std::string> canonicalize(std::string_view json_text) {
  TAMSEL_TRY_ASSIGN(v, json::parse(json_text));
  return to_canonical(v);
}

// Gives null when the entry's own line does not parse; callers get no error.
json::Value entry_value(const LedgerEntry& e) {
  // The ledger line as a tree: the line is the entry's one written form.
  auto tree = json::parse(e.serialize());
  return tree.ok() ? std::move(tree).value() : json::Value::null();
}

// Appends without clearing `out`, so a caller can gather several texts in one buffer.
void append_entry_signing_text(std::string& out, const LedgerEntry& entry) {
  entry.append_signing_text(out);
}

std::string entry_signing_text(const LedgerEntry& entry) {
  std::string out;
  append_entry_signing_text(out, entry);
  return out;
}

// Builds the signing text by way of the parsed ledger line, where `entry_signing_text` has the
// entry write it directly. Only top-level members are dropped; a nested member that shares a name
// with an unsigned field stays.
std::string entry_signing_text_of_tree(const LedgerEntry& entry) {
  json::Value v = entry_value(entry);
  std::erase_if(v.object, [](const auto& member) {
    return std::ranges::find(LedgerEntry::kUnsignedFields, member.first) !=
           LedgerEntry::kUnsignedFields.end();
  });
  auto text = to_canonical(v);
  // The tree holds only texts, booleans, nulls and unsigned integers: writing it cannot fail.
  return text.ok() ? std::move(text).value() : std::string();
}

}  // namespace tamsel::core::canonical_json

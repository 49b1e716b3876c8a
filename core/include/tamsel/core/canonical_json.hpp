// The canonical JSON form from which entry hashes are computed: no whitespace, object members
// sorted by the UTF-16 code units of their names, numbers in ECMAScript's shortest form, strings
// escaped like every JSON text the store writes.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/json.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::core::canonical_json {

// The writer of one canonical value, driven by the events of the value in document order.
// Failures are Errors whose message is the writer's own text ("invalid float value",
// "end_object called before begin_object", ...).
class CanonicalFormatter {
 public:
  void begin_object();
  // One member of the innermost open object: begin_object_key, the name, end_object_key, the
  // value, end_object_value.
  Status write_member(std::string_view name, const json::Value& value);
  Status end_object();
  Status write_array(const std::vector<json::Value>& elements);
  void write_null();
  void write_bool(bool b);
  Status write_number(const json::Number& n);
  Status write_f64(double v);
  void write_string(std::string_view s);
  Status write_value(const json::Value& v);

  // The member events on their own.
  Status begin_object_key();
  Status end_object_key();
  Status end_object_value();

  // The finished text (complete once the top-level value's last event has returned).
  [[nodiscard]] const std::string& output() const { return output_; }
  [[nodiscard]] std::string take_output() { return std::move(output_); }

 private:
  struct Member {
    std::string key_text;
    std::string value_text;
  };
  struct PendingObject {
    std::string key_text;
    std::string value_text;
    std::map<std::u16string, Member> members;  // ordered by UTF-16 code units
    bool writing_value = false;
  };
  std::string& sink();

  std::string output_;
  std::vector<PendingObject> stack_;
};

// The canonical text of a value tree.
Result<std::string> to_canonical(const json::Value& v);
// Reads a JSON text and writes the canonical text of the value it holds.
Result<std::string> canonicalize(std::string_view json_text);

// The whole entry as a value tree: its ledger line read back, absent optional values as null.
json::Value entry_value(const LedgerEntry& entry);
// The canonical signing text of an entry: its value tree without `entry_hash` and `signature`,
// written field by field straight from the record by the table that also writes its ledger line
// (LedgerEntry::append_signing_text; no tree is built).
std::string entry_signing_text(const LedgerEntry& entry);
// The same text appended to `out`, so that a caller hashing many entries reuses one buffer.
void append_entry_signing_text(std::string& out, const LedgerEntry& entry);
// The same text the slow way, from the ledger line through the value tree and the generic writer:
// the reference the field-by-field writer is checked against.
std::string entry_signing_text_of_tree(const LedgerEntry& entry);

}  // namespace tamsel::core::canonical_json

#include "tamsel/core/canonical_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "tamsel/core/utf8.hpp"

namespace tamsel::core::canonical_json {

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
  top.key_text.clear();
  top.value_text.clear();
  TAMSEL_TRY_ASSIGN(key, json::parse(key_text));
  if (key.kind != json::Value::Kind::String) return Error("invalid UTF-8 key");
  std::u16string sort_key = utf8::to_utf16(key.string);
  auto it = top.members.find(sort_key);
  if (it != top.members.end()) {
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
  stack_.back().writing_value = true;
  TAMSEL_TRY(write_value(value));
  return end_object_value();
}

Status CanonicalFormatter::end_object() {
  if (stack_.empty()) return Error("end_object called before begin_object");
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
  if (!std::isfinite(v)) return Error("invalid float value");
  append_number(sink(), v);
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

void append_number(std::string& out, double v) {
  if (v == 0.0) {
    out += '0';
    return;
  }
  if (v < 0) out += '-';
  std::string digits;
  int n = 0;
  json::shortest_decimal(v, digits, n);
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
    out += n - 1 > 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
}

Result<std::string> to_canonical(const json::Value& v) {
  CanonicalFormatter f;
  TAMSEL_TRY(f.write_value(v));
  return f.take_output();
}

Result<std::string> canonicalize(std::string_view json_text) {
  TAMSEL_TRY_ASSIGN(v, json::parse(json_text));
  return to_canonical(v);
}

namespace {

json::Value optional_string(const std::optional<std::string>& s) {
  return s ? json::Value::from_string(*s) : json::Value::null();
}

json::Value string_list(const std::vector<std::string>& list) {
  json::Value v = json::Value::empty_array();
  for (const auto& s : list) v.array.push_back(json::Value::from_string(s));
  return v;
}

json::Value content_ref_value(const ContentReference& ref) {
  json::Value v = json::Value::empty_object();
  v.add("ref_id", json::Value::from_string(ref.ref_id));
  v.add("content_type", json::Value::from_string(std::string(content_type_text(ref.content_type))));
  v.add("sha256_hash", json::Value::from_string(ref.sha256_hash));
  v.add("perceptual_fingerprint", optional_string(ref.perceptual_fingerprint));
  v.add("byte_size", json::Value::from_u64(ref.byte_size));
  json::Value& storage = v.add("storage", json::Value::empty_object());
  storage.add("location", json::Value::from_string(ref.storage.location));
  storage.add("local_path", json::Value::from_string(ref.storage.local_path));
  storage.add("encrypted", json::Value::from_bool(ref.storage.encrypted));
  return v;
}

}  // namespace

json::Value entry_value(const LedgerEntry& e) {
  json::Value v = json::Value::empty_object();
  v.add("entry_id", json::Value::from_string(e.entry_id));
  v.add("contributor_id", json::Value::from_string(e.contributor_id));
  v.add("causal_position", json::Value::from_u64(e.causal_position));
  v.add("parent_entry_hashes", string_list(e.parent_entry_hashes));
  v.add("timestamp_local", json::Value::from_string(e.timestamp_local));
  if (e.timestamp_trusted) {
    json::Value& t = v.add("timestamp_trusted", json::Value::empty_object());
    t.add("method", json::Value::from_string(e.timestamp_trusted->method));
    t.add("tsa_url", json::Value::from_string(e.timestamp_trusted->tsa_url));
    t.add("token", json::Value::from_string(e.timestamp_trusted->token));
    t.add("timestamp", json::Value::from_string(e.timestamp_trusted->timestamp));
  } else {
    v.add("timestamp_trusted", json::Value::null());
  }
  v.add("event_type", json::Value::from_string(std::string(event_type_text(e.event_type))));
  if (e.daw_context) {
    json::Value& d = v.add("daw_context", json::Value::empty_object());
    d.add("daw_name", optional_string(e.daw_context->daw_name));
    d.add("os", json::Value::from_string(e.daw_context->os));
  } else {
    v.add("daw_context", json::Value::null());
  }
  json::Value& refs = v.add("content_refs", json::Value::empty_array());
  for (const auto& ref : e.content_refs) refs.array.push_back(content_ref_value(ref));
  v.add("notes", optional_string(e.notes));
  v.add("entry_hash", json::Value::from_string(e.entry_hash));
  v.add("signature", json::Value::from_string(e.signature));
  if (e.key_rotation) {
    json::Value& k = v.add("key_rotation", json::Value::empty_object());
    k.add("new_contributor_id", json::Value::from_string(e.key_rotation->new_contributor_id));
  } else {
    v.add("key_rotation", json::Value::null());
  }
  if (e.identity_recovery) {
    json::Value& r = v.add("identity_recovery", json::Value::empty_object());
    r.add("unrecoverable_contributor_ids", string_list(e.identity_recovery->unrecoverable_contributor_ids));
  } else {
    v.add("identity_recovery", json::Value::null());
  }
  return v;
}

namespace {

// The signing text written field by field. Every member name of an entry is plain ASCII and known
// here, so the order the canonical form sorts them into is fixed: each object's members are written
// in that order (the order of the tree's names by UTF-16 code units), with the names as literal
// texts, and no tree, member map or key text is built.
class SigningTextWriter {
 public:
  explicit SigningTextWriter(std::string& out) : out_(out) {}

  void entry(const LedgerEntry& e) {
    raw("{\"causal_position\":");
    number(e.causal_position);
    raw(",\"content_refs\":[");
    for (std::size_t i = 0; i < e.content_refs.size(); ++i) {
      if (i > 0) out_ += ',';
      content_ref(e.content_refs[i]);
    }
    raw("],\"contributor_id\":");
    string(e.contributor_id);
    raw(",\"daw_context\":");
    if (e.daw_context) {
      raw("{\"daw_name\":");
      optional_string(e.daw_context->daw_name);
      raw(",\"os\":");
      string(e.daw_context->os);
      out_ += '}';
    } else {
      raw("null");
    }
    raw(",\"entry_id\":");
    string(e.entry_id);
    raw(",\"event_type\":");
    string(event_type_text(e.event_type));
    raw(",\"identity_recovery\":");
    if (e.identity_recovery) {
      raw("{\"unrecoverable_contributor_ids\":");
      string_list(e.identity_recovery->unrecoverable_contributor_ids);
      out_ += '}';
    } else {
      raw("null");
    }
    raw(",\"key_rotation\":");
    if (e.key_rotation) {
      raw("{\"new_contributor_id\":");
      string(e.key_rotation->new_contributor_id);
      out_ += '}';
    } else {
      raw("null");
    }
    raw(",\"notes\":");
    optional_string(e.notes);
    raw(",\"parent_entry_hashes\":");
    string_list(e.parent_entry_hashes);
    raw(",\"timestamp_local\":");
    string(e.timestamp_local);
    raw(",\"timestamp_trusted\":");
    if (e.timestamp_trusted) {
      raw("{\"method\":");
      string(e.timestamp_trusted->method);
      raw(",\"timestamp\":");
      string(e.timestamp_trusted->timestamp);
      raw(",\"token\":");
      string(e.timestamp_trusted->token);
      raw(",\"tsa_url\":");
      string(e.timestamp_trusted->tsa_url);
      out_ += '}';
    } else {
      raw("null");
    }
    out_ += '}';
  }

 private:
  void content_ref(const ContentReference& ref) {
    raw("{\"byte_size\":");
    number(ref.byte_size);
    raw(",\"content_type\":");
    string(content_type_text(ref.content_type));
    raw(",\"perceptual_fingerprint\":");
    optional_string(ref.perceptual_fingerprint);
    raw(",\"ref_id\":");
    string(ref.ref_id);
    raw(",\"sha256_hash\":");
    string(ref.sha256_hash);
    raw(",\"storage\":{\"encrypted\":");
    raw(ref.storage.encrypted ? "true" : "false");
    raw(",\"local_path\":");
    string(ref.storage.local_path);
    raw(",\"location\":");
    string(ref.storage.location);
    raw("}}");
  }

  void raw(std::string_view text) { out_.append(text); }
  void string(std::string_view s) { json::append_string(out_, s); }
  void optional_string(const std::optional<std::string>& s) {
    if (s) {
      string(*s);
    } else {
      raw("null");
    }
  }
  void string_list(const std::vector<std::string>& list) {
    out_ += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out_ += ',';
      string(list[i]);
    }
    out_ += ']';
  }
  // An unsigned integer as the canonical form writes it: converted to the nearest double first. Up to
  // 2^53 every integer is a double, and its digits are the number's own.
  void number(std::uint64_t v) {
    constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    if (v > kExact) {
      append_number(out_, static_cast<double>(v));
      return;
    }
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
  }

  std::string& out_;
};

}  // namespace

void append_entry_signing_text(std::string& out, const LedgerEntry& entry) {
  SigningTextWriter(out).entry(entry);
}

std::string entry_signing_text(const LedgerEntry& entry) {
  std::string out;
  append_entry_signing_text(out, entry);
  return out;
}

std::string entry_signing_text_of_tree(const LedgerEntry& entry) {
  json::Value v = entry_value(entry);
  std::erase_if(v.object, [](const auto& member) {
    return member.first == "entry_hash" || member.first == "signature";
  });
  auto text = to_canonical(v);
  // The tree holds only texts, booleans, nulls and unsigned integers: writing it cannot fail.
  return text.ok() ? std::move(text).value() : std::string();
}

}  // namespace tamsel::core::canonical_json

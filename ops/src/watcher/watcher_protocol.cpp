/*
 * Turns watcher requests and responses into JSON text and back. A request is a bare quoted name on
 * a line of its own. A response is either the string `"Ack"` or an object with a single key naming
 * the variant, such as `{"Version":{"version":"1.2"}}`. Both parsers check the UTF-8 first, trim
 * white space and then require one value, while the variant names and field names must agree
 * between the reading and the writing half.
 */
#include "tamsel/ops/watcher/watcher_protocol.hpp"

#include <fmt/format.h>

#include "tamsel/core/json.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::ops::watcher_protocol {
namespace {

namespace json = core::json;

// parse_request casts the index of the matched name straight to Request, so the order here must be
// that of the enum's values.
constexpr std::string_view kRequestNames[] = {"Status", "Rescan", "Version"};
constexpr std::string_view kResponseNames[] = {"Status", "Ack", "Version", "Error"};

std::string one_of_responses() {
  return "one of `Status`, `Ack`, `Version`, `Error`";
}

// One table serves both reading and writing, so a project's fields cannot drift apart between
// parse_response and serialize_response.
constexpr auto kProjectStatusFields = json::record_table<ProjectStatus>(
    "ProjectStatus", 6, json::field<&ProjectStatus::work_id>("work_id"),
    json::field<&ProjectStatus::project_path>("project_path"), json::field<&ProjectStatus::title>("title"),
    json::field<&ProjectStatus::watching_since>("watching_since"),
    json::field<&ProjectStatus::current_sequence>("current_sequence"),
    json::field<&ProjectStatus::last_checkpoint_at>("last_checkpoint_at"));

// The data of a struct variant: an object holding the one member `field` (others ignored), or an
// array holding its one value.
template <typename F>
bool read_variant_data(json::Reader& r, std::string_view variant, std::string_view field, F&& read_field) {
  const json::FieldSpec fields[] = {{field, true}};
  const std::string name = fmt::format("variant Response::{}", variant);
  const json::RecordSpec spec{name, fields, 1};
  return r.read_record(spec, [&](std::size_t) { return read_field(); });
}

// Reads one response by its first character: a string for a variant without data, an object for
// the others. `peek_ws` leaves the character in place, so every accepted brace or colon needs its
// own `advance`.
bool read_response(json::Reader& r, Response& out) {
  int c = r.peek_ws();
  if (c == -1) return r.fail_peek("EOF while parsing a value");
  if (c == '"') {
    std::string name;
    if (!r.read_string(name)) return false;
    if (name == "Ack") {
      out.value = Response::Ack{};
      return true;
    }
    // A known name that needs data gets a different message from an unknown one: `"Status"` is an
    // invalid type, `"Foo"` an unknown variant.
    for (auto known : kResponseNames) {
      if (name == known) return r.fail("invalid type: unit variant, expected struct variant");
    }
    return r.fail(fmt::format("unknown variant `{}`, expected {}", name, one_of_responses()));
  }
  if (c != '{') return r.fail_invalid_type("enum Response");
  r.advance();
  c = r.peek_ws();
  if (c == -1) return r.fail_peek("EOF while parsing a value");
  if (c != '"') return r.fail_peek(c == '}' ? "expected value" : "key must be a string");
  std::string name;
  if (!r.read_string(name)) return false;
  if (r.peek_ws() != ':') return r.fail_peek("expected `:`");
  r.advance();
  // The object form `{"Ack":null}` is accepted as well as the bare string that serialize_response
  // writes.
  if (name == "Ack") {
    if (!r.read_null()) return false;
    out.value = Response::Ack{};
  } else if (name == "Status") {
    // Filled as a local and moved over only once its data has been read, so a broken project list
    // never leaves a partial one in `out`.
    Response::Status status;
    if (!read_variant_data(r, "Status", "projects", [&] {
          return r.read_seq([&] {
            ProjectStatus p;
            if (!kProjectStatusFields.read(r, p)) return false;
            status.projects.push_back(std::move(p));
            return true;
          });
        })) {
      return false;
    }
    out.value = std::move(status);
  } else if (name == "Version") {
    Response::Version version;
    if (!read_variant_data(r, "Version", "version", [&] { return r.read_string(version.version); }))
      return false;
    out.value = std::move(version);
  } else if (name == "Error") {
    Response::Error error;
    if (!read_variant_data(r, "Error", "message", [&] { return r.read_string(error.message); })) return false;
    out.value = std::move(error);
  } else {
    return r.fail(fmt::format("unknown variant `{}`, expected {}", name, one_of_responses()));
  }
  // Only the closing brace may follow, so an object with a second variant is refused. `out` is
  // already set by now, so only the return value tells whether the response was whole.
  c = r.peek_ws();
  if (c == '}') {
    r.advance();
    return true;
  }
  if (c == -1) return r.fail_peek("EOF while parsing an object");
  return r.fail_peek("expected `}`");
}

}  // namespace

std::string_view request_name(Request request) {
  switch (request) {
    case Request::Status:
      return "Status";
    case Request::Rescan:
      return "Rescan";
    case Request::Version:
      return "Version";
  }
  // Reached only by a value outside the enum, for instance one made by a cast.
  return "Status";
}

// The names are plain letters, so quoting them by hand already gives valid JSON. The newline ends
// the request.
std::string request_line(Request request) {
  return fmt::format("\"{}\"\n", request_name(request));
}

Result<Request> parse_request(std::string_view line) {
  if (!core::utf8::is_valid(line)) return Error("stream did not contain valid UTF-8");
  return json::read_whole<Request>(core::utf8::trim_white_space(line), [](json::Reader& r, Request& out) {
    std::size_t index = 0;
    if (!r.read_variant(kRequestNames, index)) return false;
    out = static_cast<Request>(index);
    return true;
  });
}

Result<Response> parse_response(std::string_view line) {
  if (!core::utf8::is_valid(line)) return Error("stream did not contain valid UTF-8");
  return json::read_whole<Response>(core::utf8::trim_white_space(line), read_response);
}

// Adds no newline itself, unlike request_line.
std::string serialize_response(const Response& response) {
  json::Writer w(json::Style::Compact);
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Response::Ack>) {
          w.string("Ack");
        } else {
          w.begin_object();
          if constexpr (std::is_same_v<T, Response::Status>) {
            w.key("Status");
            w.begin_object();
            w.key("projects");
            w.begin_array();
            for (const auto& p : r.projects) kProjectStatusFields.write(w, p);
            w.end_array();
            w.end_object();
          } else if constexpr (std::is_same_v<T, Response::Version>) {
            w.key("Version");
            w.begin_object();
            w.key("version");
            w.string(r.version);
            w.end_object();
          } else {
            // Takes every alternative not named above, which today is Error alone. A new
            // alternative needs a branch of its own before this one.
            w.key("Error");
            w.begin_object();
            w.key("message");
            w.string(r.message);
            w.end_object();
          }
          w.end_object();
        }
      },
      response.value);
  return w.take();
}

}  // namespace tamsel::ops::watcher_protocol

/*
 * Checks the text form of the watcher's control messages in both directions: the exact bytes
 * written, and which texts are read or refused. A message is one JSON value, a bare string for a
 * variant without data or an object with a single key for one with data. The tests hand strings
 * and values straight to the protocol functions and share no state, so their order does not
 * matter. Replies also go through the serializer and back through the parser, which ties the two
 * together.
 */
#include "tamsel/ops/watcher/watcher_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tamsel::ops::watcher_protocol {
namespace {

TEST(ControlMessages, RequestLines) {
  // The line end belongs to the request text; the reply texts expected from serialize_response
  // carry none.
  EXPECT_EQ(request_line(Request::Status), "\"Status\"\n");
  EXPECT_EQ(request_line(Request::Rescan), "\"Rescan\"\n");
  EXPECT_EQ(request_line(Request::Version), "\"Version\"\n");
}

TEST(ControlMessages, ParseRequest) {
  // A variant without data may also come as an object whose value is null. The byte escapes are
  // U+00A0 and U+2003 in UTF-8, and the 10000 spaces show that long padding alone does not get a
  // request refused.
  const std::pair<std::string, Request> accepted[] = {
      {"\"Status\"\n", Request::Status},
      {"  \"Rescan\"\r\n", Request::Rescan},
      {"{\"Version\":null}", Request::Version},
      {"\xC2\xA0\"Status\"\xE2\x80\x83\n", Request::Status},  // Unicode white space around it
      {std::string(10000, ' ') + "\"Version\"\n", Request::Version},
  };
  for (const auto& [line, expected] : accepted) {
    auto r = parse_request(line);
    // Must stop the test on failure, since the next line reads the value. The streamed error is
    // only evaluated when the check fails.
    ASSERT_TRUE(r.ok()) << line << r.error().chain();
    EXPECT_EQ(*r, expected);
  }
  // Names are case-sensitive and need their quotes, and exactly one value with one key may stand
  // on the line. The byte 0xFF never occurs in valid UTF-8.
  for (const char* line :
       {"Rescan\n", "\"rescan\"\n", "\"Status\" x\n", "\"Status\"\"Status\"", "", "\n", "{\"Status\":1}",
        "{\"Status\":null,\"Rescan\":null}", "\"Busy\"", "[\"Status\"]", "\"Sta\xFFtus\""}) {
    EXPECT_FALSE(parse_request(line).ok()) << line;
  }
}

TEST(ControlMessages, SerializeResponse) {
  EXPECT_EQ(serialize_response({Response::Ack{}}), "\"Ack\"");
  EXPECT_EQ(serialize_response({Response::Version{"0.2.0"}}), "{\"Version\":{\"version\":\"0.2.0\"}}");
  EXPECT_EQ(serialize_response({Response::Status{}}), "{\"Status\":{\"projects\":[]}}");
  EXPECT_EQ(serialize_response({Response::Error{"busy \"now\""}}),
            "{\"Error\":{\"message\":\"busy \\\"now\\\"\"}}");
  Response::Status status;
  // Filled by position, so the order of the members matters: swapping two strings would still
  // compile.
  status.projects.push_back({"w1", "/m/a b", std::nullopt, "2024-01-01T00:00:00+00:00", 3, std::nullopt});
  // The sequence is 2^64 - 1, which a detour through a double would round. The fraction and the
  // -05:30 offset must come out as given.
  status.projects.push_back({"w2", "/m/c", "Song", "2024-01-01T00:00:00.500-05:30", 18446744073709551615ULL,
                             "2024-01-02T00:00:00+00:00"});
  // Compared as exact text, so member order and spacing count, and an empty optional is written as
  // null, not left out.
  EXPECT_EQ(
      serialize_response({status}),
      "{\"Status\":{\"projects\":[{\"work_id\":\"w1\",\"project_path\":\"/m/a b\",\"title\":null,"
      "\"watching_since\":\"2024-01-01T00:00:00+00:00\",\"current_sequence\":3,\"last_checkpoint_at\":null},"
      "{\"work_id\":\"w2\",\"project_path\":\"/m/c\",\"title\":\"Song\",\"watching_since\":"
      "\"2024-01-01T00:00:00.500-05:30\",\"current_sequence\":18446744073709551615,\"last_checkpoint_at\":"
      "\"2024-01-02T00:00:00+00:00\"}]}}");
  // Every serialized reply reads back as itself.
  for (const Response& r : {Response{Response::Ack{}}, Response{Response::Version{"x"}}, Response{status},
                            Response{Response::Error{"m"}}}) {
    auto back = parse_response(serialize_response(r));
    ASSERT_TRUE(back.ok()) << back.error().chain();
    EXPECT_EQ(*back, r);
  }
}

TEST(ControlMessages, ParseResponseShapes) {
  // Data may be an object or an array in member order. In the last row the outer array is the
  // status, the next its project list and the innermost one session.
  const std::pair<std::string, Response> accepted[] = {
      {"\"Ack\"", {Response::Ack{}}},
      {"{\"Ack\":null}", {Response::Ack{}}},
      {" \"Ack\" \r\n", {Response::Ack{}}},
      {"{\"Version\":{\"version\":\"1.0\",\"extra\":[1,{}]}}", {Response::Version{"1.0"}}},
      {"{\"Version\":[\"1.0\"]}", {Response::Version{"1.0"}}},
      {"{\"Error\":{\"message\":\"no\"}}", {Response::Error{"no"}}},
      {"{\"Status\":{\"projects\":[]}}", {Response::Status{}}},
      // Unknown members of a session are ignored; a missing title and last take read as null.
      {"{\"Status\":{\"projects\":[{\"work_id\":\"w\",\"project_path\":\"/p\",\"watching_since\":\"t\","
       "\"current_sequence\":7,\"colour\":\"red\"}]}}",
       {Response::Status{{{"w", "/p", std::nullopt, "t", 7, std::nullopt}}}}},
      // The array form of a session.
      {"{\"Status\":[[[\"w\",\"/p\",\"T\",\"t\",0,\"l\"]]]}",
       {Response::Status{{{"w", "/p", "T", "t", 0, "l"}}}}},
  };
  for (const auto& [line, expected] : accepted) {
    auto r = parse_response(line);
    ASSERT_TRUE(r.ok()) << line << ": " << r.error().chain();
    EXPECT_EQ(*r, expected) << line;
  }
  // The sequence must fit an unsigned 64-bit number: -1 and 2^64 are refused, not wrapped. A
  // session without watching_since is refused too, and a repeated key even when both values agree.
  const char* refused[] = {
      "",
      "\"Status\"",                                           // a data variant given as a bare string
      "{\"Busy\":{}}",                                        // unknown value
      "\"Ack\" \"Ack\"",                                      // something after the value
      "{\"Version\":{}}",                                     // data member missing
      "{\"Version\":{\"version\":\"a\",\"version\":\"b\"}}",  // given twice
      "{\"Status\":{\"projects\":[{\"work_id\":\"w\",\"project_path\":\"/p\",\"current_sequence\":1}]}}",
      "{\"Status\":{\"projects\":[{\"work_id\":\"w\",\"project_path\":\"/p\",\"watching_since\":\"t\","
      "\"current_sequence\":-1}]}}",
      "{\"Status\":{\"projects\":[{\"work_id\":\"w\",\"project_path\":\"/p\",\"watching_since\":\"t\","
      "\"current_sequence\":18446744073709551616}]}}",
      "{\"Ack\":null,\"Ack\":null}",
      "{\"Ack\":1}",
      "[\"Ack\"]",
  };
  for (const char* line : refused) EXPECT_FALSE(parse_response(line).ok()) << line;
}

}  // namespace
}  // namespace tamsel::ops::watcher_protocol

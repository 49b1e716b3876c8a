/*
 * Pins the texts that core errors produce: the message for people, the chain of causes and the
 * diagnostic form. Errors are built through the CoreError factories and compared with whole
 * strings, so a changed word or quote shows up here. Durations and errno texts are checked
 * separately because those messages embed them. The final test follows an error from a CoreResult
 * through an early return into a general Result, where context is put in front.
 */
#include "tamsel/core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>
#include <vector>

#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::core {
namespace {

TEST(CoreError, EveryKindFormatsWithItsTemplate) {
  const std::filesystem::path p = "/store/projects/w/ledger.jsonl";
  struct Case {
    CoreError error;
    std::string text;
  };
  // The lock case shows how a duration lands in a message: 10 s and 46709100 ns become
  // `10.0467091s`, with the leading zero of the fraction kept and the trailing zeros dropped.
  const Case cases[] = {
      {CoreError::io(p, IoError::invalid_utf8()),
       "I/O error at /store/projects/w/ledger.jsonl: stream did not contain valid UTF-8"},
      {CoreError::serialize("invalid float value"), "failed to serialize JSON: invalid float value"},
      {CoreError::malformed_ledger_line(p, 3, "expected value at line 1 column 1"),
       "failed to parse JSON at /store/projects/w/ledger.jsonl line 3: expected value at line 1 column 1"},
      {CoreError::malformed_manifest("/m.json", "x"), "failed to parse manifest at /m.json: x"},
      {CoreError::malformed_config("/c.json", "x"), "failed to parse config at /c.json: x"},
      {CoreError::malformed_bundle("/b.json", "x"), "failed to parse tamsel export bundle at /b.json: x"},
      {CoreError::malformed_registry("/r.json", "x"), "failed to parse project registry at /r.json: x"},
      {CoreError::invalid_base64("key backup nonce", "Invalid padding"),
       "invalid base64 in key backup nonce: Invalid padding"},
      {CoreError::invalid_key_material("public key", "bad"),
       "invalid Ed25519 key material in public key: bad"},
      {CoreError::invalid_signature("bad"), "invalid Ed25519 signature: bad"},
      {CoreError::already_initialized("/s"), "project already initialized at /s"},
      {CoreError::not_initialized("/s"), "project not initialized at /s (run `tamsel init` first)"},
      {CoreError::unknown_contributor("abc"), "unknown contributor_id abc referenced by ledger entry"},
      {CoreError::lock_timeout("/r.json.lock", Duration{10, 46709100}),
       "timed out after 10.0467091s waiting for the ledger lock at /r.json.lock (another tamsel process may "
       "be checkpointing this project)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.fmt(), c.text);
}

TEST(CoreError, DurationForms) {
  struct Case {
    Duration d;
    std::string text;
  };
  // The unit is the largest one with a whole part that is not zero, and the rest becomes a
  // fraction without trailing zeros: 1001 ns gives 1.001 µs, while 999 ns stays in nanoseconds.
  // The bytes C2 B5 are the UTF-8 form of the micro sign.
  const Case cases[] = {
      {{10, 0}, "10s"},
      {{10, 250000000}, "10.25s"},
      {{10, 46709100}, "10.0467091s"},
      {{0, 1500000}, "1.5ms"},
      {{0, 2000000}, "2ms"},
      {{0, 12000}, "12\xC2\xB5s"},
      {{0, 1001}, "1.001\xC2\xB5s"},
      {{0, 999}, "999ns"},
      {{0, 0}, "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.d.text(), c.text);
  EXPECT_EQ(Duration::from(std::chrono::milliseconds(10250)).text(), "10.25s");
  // A negative span is clamped to zero rather than wrapping around.
  EXPECT_EQ(Duration::from(std::chrono::nanoseconds(-5)).text(), "0ns");
}

TEST(CoreError, IoErrorOfAMissingFileShowsTheOsTextTwiceInTheChain) {
  testing::TempDir dir;
  const auto missing = dir / "nope.json";
  std::ifstream in(missing);
  ASSERT_FALSE(in.is_open());
  // The code is passed explicitly, since a failed stream open is not a portable source of errno.
  const auto e = CoreError::io_errno(missing, ENOENT);
  const std::string os = "No such file or directory (os error 2)";
  EXPECT_EQ(e.fmt(), "I/O error at " + missing.string() + ": " + os);
  ASSERT_TRUE(e.cause().has_value());
  EXPECT_EQ(*e.cause(), os);
  // Converting to the general Error keeps the cause as a separate link. The message already ends
  // with the system's text, so the chain prints it a second time.
  const Error chained = e;
  EXPECT_EQ(chained.chain(), "I/O error at " + missing.string() + ": " + os + ": " + os);
  EXPECT_EQ(e.debug(),
            "Io { path: \"" + missing.string() +
                "\", source: Os { code: 2, kind: NotFound, message: \"No such file or directory\" } }");
}

TEST(ErrnoText, SameTextFromEveryThread) {
  // Sized before the threads start: each thread writes only its own element, and the vector never
  // reallocates under them.
  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    threads.emplace_back([&, i] {
      // Neighbouring threads ask for different codes, so a text buffer shared between threads
      // could show up as the wrong message in a slot.
      const int code = i % 2 == 0 ? ENOENT : EACCES;
      for (int n = 0; n < 1000; ++n) texts[i] = errno_text(code);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(texts[i], i % 2 == 0 ? "No such file or directory" : "Permission denied");
  EXPECT_EQ(errno_text(98765), "Unknown error 98765");
}

TEST(CoreError, OnlyIoAndSerializeCarryACause) {
  // The cause repeats the detail already in the message, so it appears twice in the chain. A
  // malformed manifest has its detail in the message alone and leaves the list of causes empty.
  EXPECT_EQ(CoreError::serialize("invalid float value").to_error().chain(),
            "failed to serialize JSON: invalid float value: invalid float value");
  EXPECT_FALSE(CoreError::malformed_manifest("/m", "x").cause().has_value());
  EXPECT_TRUE(CoreError::malformed_manifest("/m", "x").to_error().causes.empty());
}

TEST(CoreError, PathThatIsNotUnicodeShowsReplacementCharacter) {
  // The byte FF cannot occur in UTF-8. The literal is split because a hex escape takes as many hex
  // digits as follow, and `b` is one. The expected EF BF BD is U+FFFD, one for the single bad
  // byte.
  const std::filesystem::path p(
      std::string("/tmp/a\xff"
                  "b"));
  EXPECT_EQ(CoreError::not_initialized(p).fmt(),
            "project not initialized at /tmp/a\xEF\xBF\xBD"
            "b (run `tamsel init` first)");
}

TEST(CoreError, DiagnosticForms) {
  // Quotes inside a message are escaped in this form, whereas the waited time below is printed
  // bare, in the same form as in the message.
  EXPECT_EQ(CoreError::malformed_ledger_line("/l", 3, "say \"x\"").debug(),
            "MalformedLedgerLine { path: \"/l\", line: 3, message: \"say \\\"x\\\"\" }");
  EXPECT_EQ(CoreError::lock_timeout("/l.lock", Duration{10, 0}).debug(),
            "LockTimeout { path: \"/l.lock\", waited: 10s }");
  EXPECT_EQ(CoreError::invalid_signature("bad").debug(), "InvalidSignature(\"bad\")");
  EXPECT_EQ(CoreError::already_initialized("/s").debug(), "AlreadyInitialized(\"/s\")");
  EXPECT_EQ(CoreError::serialize("invalid float value").debug(),
            "Serialize(Error(\"invalid float value\", line: 0, column: 0))");
  EXPECT_EQ(CoreError::io("/x", IoError::invalid_utf8()).debug(),
            "Io { path: \"/x\", source: Error { kind: InvalidData, message: \"stream did not contain valid "
            "UTF-8\" } }");
}

CoreResult<int> fails() {
  return CoreError::unknown_contributor("c1");
}

Result<int> calls_through() {
  // On failure this returns from the function at once. The callee has a CoreResult and this
  // function a Result, so the error is converted on the way; the addition is reached only with a
  // value.
  TAMSEL_TRY_ASSIGN(v, fails());
  return v + 1;
}

TEST(CoreError, CoreResultChainsIntoResult) {
  auto r = calls_through().context("failed to check the chain");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(),
            "failed to check the chain: unknown contributor_id c1 referenced by ledger entry");
  // A success converts as well, carrying its value across.
  Result<int> ok = CoreResult<int>(4);
  EXPECT_EQ(*ok, 4);
}

}  // namespace
}  // namespace tamsel::core

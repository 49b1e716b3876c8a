/*
 * Pins down the wording of the certificate and of the guide that goes with an evidence pack.
 * Table-driven cases cover times and sizes, and the label and statement tests show that a time
 * which cannot be read is passed on as it stands. The guide is split into lines and checked by
 * index, so adding or removing a line shifts the later expectations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamsel/evidence/certificate.hpp"
#include "tamsel/evidence/verify_guide.hpp"

namespace tamsel::evidence {
namespace {

TEST(DisplayTime, FormatsInTheTextsOwnOffset) {
  // Seconds are cut off, not rounded, so 23:59:59.5 stays 23:59, and the offset is never applied
  // to the clock time. A leap second and a lower-case "t" are accepted. A missing offset, an
  // offset without its colon, a dot with no digits after it or an impossible date such as 29
  // February 2023 sends the whole text back untouched.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"2025-03-05T14:07:59.123+01:00", "5 Mar 2025, 14:07"},
      {"2024-12-31T23:59:59.5-08:00", "31 Dec 2024, 23:59"},
      {"2026-01-09T00:00:00Z", "9 Jan 2026, 00:00"},
      {"2024-02-29t08:05:00+05:30", "29 Feb 2024, 08:05"},
      {"2016-12-31T23:59:60Z", "31 Dec 2016, 23:59"},
      // Not RFC 3339 date-times: shown unchanged.
      {"not a time", "not a time"},
      {"", ""},
      {"2025-03-05", "2025-03-05"},
      {"2025-03-05T14:07:59", "2025-03-05T14:07:59"},
      {"2023-02-29T10:00:00Z", "2023-02-29T10:00:00Z"},
      {"2025-13-01T10:00:00Z", "2025-13-01T10:00:00Z"},
      {"2025-03-05T24:00:00Z", "2025-03-05T24:00:00Z"},
      {"2025-03-05T14:07:59.+01:00", "2025-03-05T14:07:59.+01:00"},
      {"2025-03-05T14:07:59+0100", "2025-03-05T14:07:59+0100"},
      {"2025-03-05T14:07:59Z trailing", "2025-03-05T14:07:59Z trailing"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(display_time(in), want) << in;
}

TEST(SizeText, BytesThenOneDecimalUnits) {
  // Units step by 1024, so 1536 / 1024 gives 1.5 KB, and plain bytes have no decimal. TB is the
  // largest unit: 2048 of them stay 2048.0 TB.
  const std::vector<std::pair<std::uint64_t, std::string>> cases{
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048576, "1.0 MB"},
      {52428800, "50.0 MB"},
      {1ULL << 30, "1.0 GB"},
      {2048ULL << 40, "2048.0 TB"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(size_text(in), want) << in;
}

TEST(CertificateTexts, LabelAndStatement) {
  EXPECT_EQ(take_label(0, "2025-03-05T14:07:59.123+01:00"), "Take 1 \u00b7 5 Mar 2025, 14:07");
  EXPECT_EQ(take_label(41, "garbage"), "Take 42 \u00b7 garbage");
  EXPECT_EQ(
      statement("5 Mar 2025, 14:07", "Ana", "bad-date"),
      "On 5 Mar 2025, 14:07, Ana held these exact files, signed with a key created on bad-date. Any change "
      "to them after that date breaks the signature \u2014 so this is what the work looked like before "
      "anything else existed.");
}

// Blank lines are kept as empty strings so that indexes match the text, and the newline at the
// very end closes the last line without adding another.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

TEST(VerifyGuide, EighteenLinesFilledInOrder) {
  CertificateModel m;
  m.entry_id = "347b4cdf-45ab-4713-98bb-32614704684d";
  // The guide quotes this timestamp exactly as stored, with milliseconds and offset, not in the
  // display form used on the certificate.
  m.timestamp_local = "2025-03-05T14:07:59.123+01:00";
  const auto text = verify_text(std::string("Demo"), "5a1c2e3f-1111-4000-8000-1234567890ab", m);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.ends_with("checkpoint: 347b4cdf-45ab-4713-98bb-32614704684d\n"));
  const auto lines = split_lines(text);
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "HOW TO CHECK THIS EVIDENCE PACK");
  EXPECT_EQ(lines[1], std::string(32, '='));
  EXPECT_EQ(lines[2], "");
  EXPECT_TRUE(lines[3].starts_with(
      "This folder proves what Demo looked like on 2025-03-05T14:07:59.123+01:00, without needing"));
  EXPECT_EQ(lines[5], "1. Check the file fingerprints.");
  EXPECT_EQ(lines[8], "2. Check the signature chain.");
  EXPECT_NE(lines[9].find("under \"contributors\")"), std::string::npos);
  EXPECT_EQ(lines[11], "3. Check the pack's own signature.");
  EXPECT_NE(lines[12].find("into \"digest\")"), std::string::npos);
  EXPECT_TRUE(lines[14].starts_with("What this proves:"));
  EXPECT_EQ(lines[16], "work_id: 5a1c2e3f-1111-4000-8000-1234567890ab");
  EXPECT_EQ(lines[17], "checkpoint: 347b4cdf-45ab-4713-98bb-32614704684d");
  for (const std::size_t i : {3u, 9u, 12u, 14u}) EXPECT_NE(lines[i].find("\u2014"), std::string::npos) << i;

  EXPECT_TRUE(split_lines(verify_text(std::nullopt, "w", m))[3].starts_with(
      "This folder proves what this session looked like on 2025-03-05T14:07:59.123+01:00"));
  // An empty title counts as a title and leaves two blanks in the sentence; the words "this
  // session" appear when there is no title at all.
  EXPECT_NE(verify_text(std::string(""), "w", m).find("proves what  looked like"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::evidence

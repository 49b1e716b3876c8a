// The two-page evidence certificate: page 1 states what was signed, by whom and when, with a panel
// of key facts and a timeline of the session's takes; page 2 tells a technical reader how to check
// the take. Both pages are drawn into operation lists (certificate_draw) and written with libharu
// using the standard fonts, unembedded, and fixed document dates so that the same model always
// gives the same bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/result.hpp"
#include "tamsel/evidence/certificate.hpp"
#include "tamsel/evidence/certificate_draw.hpp"

namespace tamsel::evidence {

inline constexpr std::string_view kCertificateTitle = "Evidence Certificate";

// Page 1 of the certificate, bracketed by a graphics-state save and restore.
[[nodiscard]] PageOps draw_page_one(const CertificateModel& model);

// Page 2 of the certificate, bracketed by a graphics-state save and restore.
[[nodiscard]] PageOps draw_page_two(const CertificateModel& model);

// One file panel of page 2 whose top edge is at y; returns the y at which the next element starts.
float draw_file_row(PageOps& page, float y, std::string_view label, const CertificateFile& file);

// The nodes of the page-1 timeline for take number n (1-based): the takes 1..n when n <= 10, else
// take 1, a gap (0) and the last eight takes.
[[nodiscard]] std::vector<std::uint64_t> timeline_nodes(std::uint64_t take_number);

// Serialises A4 pages into a PDF document with the given title and fixed 1970-01-01 dates.
[[nodiscard]] Result<std::string> render_pdf(std::string_view title, const std::vector<PageOps>& pages);

// The whole certificate as PDF bytes.
[[nodiscard]] Result<std::string> certificate_pdf_bytes(const CertificateModel& model);

// Builds the certificate in memory and writes it to `path` in one write, creating the file or
// replacing its contents. A symbolic link at `path` is not followed. Fails with
// "failed to write certificate.pdf" over the system error.
[[nodiscard]] Status write_certificate_pdf(const std::filesystem::path& path, const CertificateModel& model);

// UTF-8 to the single-byte WinAnsi (Windows-1252) code of the standard fonts; characters it cannot
// represent, invalid bytes and NUL become "?".
[[nodiscard]] std::string to_winansi(std::string_view utf8);

}  // namespace tamsel::evidence

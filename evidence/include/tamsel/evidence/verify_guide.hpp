// verify.txt: the plain-text guide that tells a reader without this system how to check an
// evidence pack with any SHA-256 and Ed25519 tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tamsel/evidence/certificate.hpp"

namespace tamsel::evidence {

// The guide for a project with the given title (none reads "this session") and work id, naming the
// take of `model`. UTF-8 with line feeds only; never fails.
[[nodiscard]] std::string verify_text(const std::optional<std::string>& title, std::string_view work_id,
                                      const CertificateModel& model);

}  // namespace tamsel::evidence

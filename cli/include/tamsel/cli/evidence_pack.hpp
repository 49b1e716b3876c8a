// Evidence packs: a folder that lets anyone check, without this system, what a session looked like at
// one take and who signed it: copies of the take's files from the content store, ledger.json (the
// history up to the take), certificate.pdf, optionally verify.txt, and signature.json, an Ed25519
// signature over the fingerprints of all the other files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tamsel/core/result.hpp"

namespace tamsel::ops::evidence_pack {

// The slug of a project title for a pack folder name: lower-cased, every character that is neither
// alphabetic nor numeric turned into "-", runs of "-" collapsed and trimmed; "session" when nothing
// is left or there is no title.
[[nodiscard]] std::string title_slug(const std::optional<std::string>& title);

// "{slug}_{date}_evidence" where the date is the first ten bytes of the take's timestamp. Refuses a
// timestamp that does not begin with a calendar date (YYYY-MM-DD), so that nothing but the slug and
// a date reaches the file system.
[[nodiscard]] Result<std::string> pack_folder_name(const std::optional<std::string>& title,
                                                   std::string_view timestamp_local);

// True for 64 lowercase hexadecimal characters.
[[nodiscard]] bool is_sha256_hex(std::string_view text);

// True for a hyphenated UUID text (8-4-4-4-12 hexadecimal digits).
[[nodiscard]] bool is_uuid(std::string_view text);

// The last component of a recorded local path ("/" separates components) as text, invalid UTF-8
// replaced by U+FFFD; empty when the path has none.
[[nodiscard]] std::string last_path_component(std::string_view local_path);

// The name under which a recorded file is copied into a pack: the last component of its local path,
// refused unless it is a plain file name (not empty, not "." or "..", no "/" and no NUL).
[[nodiscard]] Result<std::string> pack_copy_name(std::string_view local_path);

}  // namespace tamsel::ops::evidence_pack

/*
 * Turns failures into structured errors and renders them as text. System errors become an IoError,
 * which CoreError::io wraps with the path concerned; the other factories fill in just the fields
 * their kind needs. That kind then decides which fields fmt() and debug() read, so a factory and
 * its cases in both switches must agree. to_error() finally flattens a CoreError into a general
 * Error made of the fmt() text and, for some kinds, an underlying cause.
 */
#include "tamsel/core/error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "tamsel/core/utf8.hpp"

namespace tamsel::core {

namespace {

// Gives an errno value a symbolic name, which debug() prints beside the number. Codes without a
// case become "Uncategorized". EWOULDBLOCK has no case of its own because on Linux it equals
// EAGAIN, and a duplicate case label would not compile.
std::string_view errno_kind(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case EINTR:
      return "Interrupted";
    case EINVAL:
      return "InvalidInput";
    case ETIMEDOUT:
      return "TimedOut";
    case EAGAIN:
      return "WouldBlock";
    case EBUSY:
      return "ResourceBusy";
    case EXDEV:
      return "CrossesDevices";
    case ELOOP:
      return "FilesystemLoop";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case EFBIG:
      return "FileTooLarge";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case EPIPE:
      return "BrokenPipe";
    default:
      return "Uncategorized";
  }
}

// Nanoseconds below `unit` written as a fraction with `digits` digits, trailing zeros removed.
std::string fraction(std::uint64_t rest, int digits) {
  // Without this exit a zero would lose all its digits below and leave a lone point, as in "2.s".
  if (rest == 0) return {};
  // The padding keeps the leading zeros that give the digits their place: 50'000 with 6 digits
  // becomes "050000", then ".05"; unpadded it would read ".5".
  std::string f = fmt::format("{:0{}}", rest, digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return "." + f;
}

}  // namespace

std::string errno_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in `buf`.
  const char* text = strerror_r(code, buf, sizeof buf);
  // The text is copied into a string before `buf` goes out of scope, since the pointer may refer
  // to it.
  return text != nullptr ? std::string(text) : fmt::format("Unknown error {}", code);
}

// `code` should be an errno value saved right after the failing call, as later calls may overwrite
// errno.
IoError IoError::from_errno(int code) {
  return IoError{errno_text(code), code, std::string(errno_kind(code))};
}

IoError IoError::from_error_code(const std::error_code& ec) {
  // On POSIX systems the values of these two categories are errno numbers, so they can take the
  // same route as a plain errno. A value from another category would be misread as one, so only
  // its message is kept.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return from_errno(ec.value());
  }
  return IoError{ec.message(), 0, "Other"};
}

IoError IoError::invalid_utf8() {
  return IoError{"stream did not contain valid UTF-8", 0, "InvalidData"};
}

IoError IoError::custom(std::string kind, std::string message) {
  return IoError{std::move(message), 0, std::move(kind)};
}

// An `os_code` of 0 means that no system error number is known, and the suffix is left out. With
// ENOENT on Linux the text ends in "(os error 2)".
std::string IoError::text() const {
  if (os_code != 0) return fmt::format("{} (os error {})", message, os_code);
  return message;
}

// The same zero test as in text() picks the form: "Os" with the number, or "Error" without it.
// Doubled braces are fmt's escape for literal ones.
std::string IoError::debug() const {
  if (os_code != 0) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", os_code, kind, utf8::debug_quote(message));
  }
  return fmt::format("Error {{ kind: {}, message: {} }}", kind, utf8::debug_quote(message));
}

// Zero and negative spans become the zero duration, which also keeps the cast to unsigned from
// wrapping. Otherwise the span is split so that `nanos` stays below one second: 1'500'000'000 ns
// gives 1 s and 500'000'000 ns.
Duration Duration::from(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return {};
  const auto ns = static_cast<std::uint64_t>(d.count());
  return Duration{ns / 1'000'000'000u, static_cast<std::uint32_t>(ns % 1'000'000'000u)};
}

// Uses the largest unit that gives a nonzero whole part, with the rest as a fraction. The digit
// count passed to fraction() must match the unit's power of ten: 2'050'000 ns is 2 ms and a rest
// of 50'000 in 6 digits, so "2.05ms". Zero comes out as "0ns".
std::string Duration::text() const {
  if (secs > 0) return fmt::format("{}{}s", secs, fraction(nanos, 9));
  if (nanos >= 1'000'000) return fmt::format("{}{}ms", nanos / 1'000'000, fraction(nanos % 1'000'000, 6));
  // The two escaped bytes are the micro sign in UTF-8. The hex escape ends at the "s" because that
  // is not a hexadecimal digit; a unit beginning with a to f would be absorbed into it.
  if (nanos >= 1'000) return fmt::format("{}{}\xC2\xB5s", nanos / 1'000, fraction(nanos % 1'000, 3));
  return fmt::format("{}ns", nanos);
}

// The names begin the output of debug(). With no default case, a compiler can warn when a new kind
// is not listed; the final return covers values outside the enum.
std::string_view kind_name(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::Io:
      return "Io";
    case CoreErrorKind::Serialize:
      return "Serialize";
    case CoreErrorKind::MalformedLedgerLine:
      return "MalformedLedgerLine";
    case CoreErrorKind::MalformedManifest:
      return "MalformedManifest";
    case CoreErrorKind::MalformedConfig:
      return "MalformedConfig";
    case CoreErrorKind::MalformedBundle:
      return "MalformedBundle";
    case CoreErrorKind::MalformedRegistry:
      return "MalformedRegistry";
    case CoreErrorKind::InvalidBase64:
      return "InvalidBase64";
    case CoreErrorKind::InvalidKeyMaterial:
      return "InvalidKeyMaterial";
    case CoreErrorKind::InvalidSignature:
      return "InvalidSignature";
    case CoreErrorKind::AlreadyInitialized:
      return "AlreadyInitialized";
    case CoreErrorKind::NotInitialized:
      return "NotInitialized";
    case CoreErrorKind::UnknownContributor:
      return "UnknownContributor";
    case CoreErrorKind::LockTimeout:
      return "LockTimeout";
  }
  return "Unknown";
}

// For messages only: a path that is not valid UTF-8 may come out altered, so the result must not
// be used to open a file.
std::string display_path(const std::filesystem::path& p) {
  return utf8::lossy(p.native());
}

namespace {

// Sets the kind and leaves the other fields at their defaults; each factory then adds what its
// kind reports.
CoreError make(CoreErrorKind kind) {
  CoreError e;
  e.kind = kind;
  return e;
}

// Shared by the kinds that report a file and a parser's message. A malformed ledger line also
// needs its line number, which its factory adds afterwards.
CoreError with_path_message(CoreErrorKind kind, std::filesystem::path path, std::string message) {
  CoreError e = make(kind);
  e.path = std::move(path);
  e.message = std::move(message);
  return e;
}

// Quotes the native path itself and not the display_path() text, so debug output doesn't start
// from an already altered form.
std::string quoted_path(const std::filesystem::path& p) {
  return utf8::debug_quote(p.native());
}

}  // namespace

CoreError CoreError::io(std::filesystem::path path, IoError source) {
  CoreError e = make(CoreErrorKind::Io);
  e.path = std::move(path);
  e.source = std::move(source);
  return e;
}

CoreError CoreError::io_errno(std::filesystem::path path, int code) {
  return io(std::move(path), IoError::from_errno(code));
}

CoreError CoreError::serialize(std::string message) {
  CoreError e = make(CoreErrorKind::Serialize);
  e.message = std::move(message);
  return e;
}

CoreError CoreError::malformed_ledger_line(std::filesystem::path path, std::uint64_t line,
                                           std::string message) {
  CoreError e = with_path_message(CoreErrorKind::MalformedLedgerLine, std::move(path), std::move(message));
  e.line = line;
  return e;
}

CoreError CoreError::malformed_manifest(std::filesystem::path path, std::string message) {
  return with_path_message(CoreErrorKind::MalformedManifest, std::move(path), std::move(message));
}

CoreError CoreError::malformed_config(std::filesystem::path path, std::string message) {
  return with_path_message(CoreErrorKind::MalformedConfig, std::move(path), std::move(message));
}

CoreError CoreError::malformed_bundle(std::filesystem::path path, std::string message) {
  return with_path_message(CoreErrorKind::MalformedBundle, std::move(path), std::move(message));
}

CoreError CoreError::malformed_registry(std::filesystem::path path, std::string message) {
  return with_path_message(CoreErrorKind::MalformedRegistry, std::move(path), std::move(message));
}

CoreError CoreError::invalid_base64(std::string context, std::string message) {
  CoreError e = make(CoreErrorKind::InvalidBase64);
  e.context = std::move(context);
  e.message = std::move(message);
  return e;
}

CoreError CoreError::invalid_key_material(std::string context, std::string message) {
  CoreError e = make(CoreErrorKind::InvalidKeyMaterial);
  e.context = std::move(context);
  e.message = std::move(message);
  return e;
}

CoreError CoreError::invalid_signature(std::string message) {
  CoreError e = make(CoreErrorKind::InvalidSignature);
  e.message = std::move(message);
  return e;
}

CoreError CoreError::already_initialized(std::filesystem::path path) {
  CoreError e = make(CoreErrorKind::AlreadyInitialized);
  e.path = std::move(path);
  return e;
}

CoreError CoreError::not_initialized(std::filesystem::path path) {
  CoreError e = make(CoreErrorKind::NotInitialized);
  e.path = std::move(path);
  return e;
}

// The id is stored in `message`, which is where fmt() and debug() look for it; `context` stays
// unset.
CoreError CoreError::unknown_contributor(std::string contributor_id) {
  CoreError e = make(CoreErrorKind::UnknownContributor);
  e.message = std::move(contributor_id);
  return e;
}

CoreError CoreError::lock_timeout(std::filesystem::path path, Duration waited) {
  CoreError e = make(CoreErrorKind::LockTimeout);
  e.path = std::move(path);
  e.waited = waited;
  return e;
}

// Inside this member, `fmt::format` still means the library, because the lookup of a name before
// `::` ignores functions.
std::string CoreError::fmt() const {
  // Computed for every kind, though some have no path; for those the default path gives a text
  // that their cases don't use.
  const std::string p = display_path(path);
  switch (kind) {
    case CoreErrorKind::Io:
      return fmt::format("I/O error at {}: {}", p, source.text());
    case CoreErrorKind::Serialize:
      return fmt::format("failed to serialize JSON: {}", message);
    case CoreErrorKind::MalformedLedgerLine:
      return fmt::format("failed to parse JSON at {} line {}: {}", p, line, message);
    case CoreErrorKind::MalformedManifest:
      return fmt::format("failed to parse manifest at {}: {}", p, message);
    case CoreErrorKind::MalformedConfig:
      return fmt::format("failed to parse config at {}: {}", p, message);
    case CoreErrorKind::MalformedBundle:
      return fmt::format("failed to parse tamsel export bundle at {}: {}", p, message);
    case CoreErrorKind::MalformedRegistry:
      return fmt::format("failed to parse project registry at {}: {}", p, message);
    case CoreErrorKind::InvalidBase64:
      return fmt::format("invalid base64 in {}: {}", context, message);
    case CoreErrorKind::InvalidKeyMaterial:
      return fmt::format("invalid Ed25519 key material in {}: {}", context, message);
    case CoreErrorKind::InvalidSignature:
      return fmt::format("invalid Ed25519 signature: {}", message);
    case CoreErrorKind::AlreadyInitialized:
      return fmt::format("project already initialized at {}", p);
    case CoreErrorKind::NotInitialized:
      return fmt::format("project not initialized at {} (run `tamsel init` first)", p);
    case CoreErrorKind::UnknownContributor:
      return fmt::format("unknown contributor_id {} referenced by ledger entry", message);
    case CoreErrorKind::LockTimeout:
      return fmt::format(
          "timed out after {} waiting for the ledger lock at {} (another tamsel process may be "
          "checkpointing this project)",
          waited.text(), p);
  }
  // Reached only if `kind` holds a value outside the enum, since every listed case returns.
  return {};
}

std::string CoreError::debug() const {
  const auto name = kind_name(kind);
  switch (kind) {
    case CoreErrorKind::Io:
      return fmt::format("{} {{ path: {}, source: {} }}", name, quoted_path(path), source.debug());
    case CoreErrorKind::Serialize:
      // No position is recorded for a serialize error, so line and column are printed as fixed
      // zeros.
      return fmt::format("{}(Error({}, line: 0, column: 0))", name, utf8::debug_quote(message));
    case CoreErrorKind::MalformedLedgerLine:
      return fmt::format("{} {{ path: {}, line: {}, message: {} }}", name, quoted_path(path), line,
                         utf8::debug_quote(message));
    case CoreErrorKind::MalformedManifest:
    case CoreErrorKind::MalformedConfig:
    case CoreErrorKind::MalformedBundle:
    case CoreErrorKind::MalformedRegistry:
      return fmt::format("{} {{ path: {}, message: {} }}", name, quoted_path(path),
                         utf8::debug_quote(message));
    case CoreErrorKind::InvalidBase64:
    case CoreErrorKind::InvalidKeyMaterial:
      return fmt::format("{} {{ context: {}, message: {} }}", name, utf8::debug_quote(context),
                         utf8::debug_quote(message));
    case CoreErrorKind::InvalidSignature:
    case CoreErrorKind::UnknownContributor:
      return fmt::format("{}({})", name, utf8::debug_quote(message));
    case CoreErrorKind::AlreadyInitialized:
    case CoreErrorKind::NotInitialized:
      return fmt::format("{}({})", name, quoted_path(path));
    case CoreErrorKind::LockTimeout:
      return fmt::format("{} {{ path: {}, waited: {} }}", name, quoted_path(path), waited.text());
  }
  return std::string(name);
}

// Only these two kinds carry an error from a lower layer. The others, including the malformed-file
// kinds, have their details in fmt() alone and report no cause.
std::optional<std::string> CoreError::cause() const {
  if (kind == CoreErrorKind::Io) return source.text();
  if (kind == CoreErrorKind::Serialize) return message;
  return std::nullopt;
}

// The cause is added as a separate entry although fmt() already includes its wording, so code that
// walks `causes` can reach it without parsing the main text.
Error CoreError::to_error() const {
  Error e(fmt());
  if (auto c = cause()) e.causes.push_back(std::move(*c));
  return e;
}

}  // namespace tamsel::core

// The core library's error kinds, their one-line and diagnostic texts, and the result type of
// core operations. A CoreError converts into the chained tamsel::Error that callers wrap.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "tamsel/core/result.hpp"

namespace tamsel::core {

// The operating system's text for an errno value ("No such file or directory"), safe to call from
// any thread; "Unknown error {code}" for a value it does not know.
[[nodiscard]] std::string errno_text(int code);

// An I/O failure as it is shown: the operating system's text followed by " (os error {code})",
// or, for a failure made by the file layer itself, its message alone.
struct IoError {
  std::string message;  // "No such file or directory", "stream did not contain valid UTF-8", ...
  int os_code = 0;      // 0 when the file layer made the error itself
  std::string kind;     // category name used in the diagnostic form ("NotFound", "InvalidData", ...)

  static IoError from_errno(int code);
  static IoError from_error_code(const std::error_code& ec);
  // The error of reading text that is not valid UTF-8.
  static IoError invalid_utf8();
  static IoError custom(std::string kind, std::string message);

  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::string debug() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};

// A span of time as whole seconds and nanoseconds.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // 0 to 999,999,999

  static Duration from(std::chrono::nanoseconds d);
  // The diagnostic form: 10.0467091s, 10s, 1.5ms, 12µs, 0ns.
  [[nodiscard]] std::string text() const;
  friend bool operator==(const Duration&, const Duration&) = default;
};

enum class CoreErrorKind {
  Io,
  Serialize,
  MalformedLedgerLine,
  MalformedManifest,
  MalformedConfig,
  MalformedBundle,
  MalformedRegistry,
  InvalidBase64,
  InvalidKeyMaterial,
  InvalidSignature,
  AlreadyInitialized,
  NotInitialized,
  UnknownContributor,
  LockTimeout,
};

// The kind's name as written in the diagnostic form ("Io", "LockTimeout", ...).
std::string_view kind_name(CoreErrorKind kind);

// One error of the core. Which fields are meaningful depends on the kind:
//   Io: path, source              Serialize: message (the JSON writer's text)
//   MalformedLedgerLine: path, line, message
//   MalformedManifest/Config/Bundle/Registry: path, message
//   InvalidBase64/InvalidKeyMaterial: context, message
//   InvalidSignature, UnknownContributor: message
//   AlreadyInitialized, NotInitialized: path
//   LockTimeout: path, waited
struct CoreError {
  CoreErrorKind kind = CoreErrorKind::Io;
  std::filesystem::path path;
  std::uint64_t line = 0;
  std::string message;
  std::string context;
  IoError source;
  Duration waited;

  static CoreError io(std::filesystem::path path, IoError source);
  static CoreError io_errno(std::filesystem::path path, int code);
  static CoreError serialize(std::string message);
  static CoreError malformed_ledger_line(std::filesystem::path path, std::uint64_t line, std::string message);
  static CoreError malformed_manifest(std::filesystem::path path, std::string message);
  static CoreError malformed_config(std::filesystem::path path, std::string message);
  static CoreError malformed_bundle(std::filesystem::path path, std::string message);
  static CoreError malformed_registry(std::filesystem::path path, std::string message);
  static CoreError invalid_base64(std::string context, std::string message);
  static CoreError invalid_key_material(std::string context, std::string message);
  static CoreError invalid_signature(std::string message);
  static CoreError already_initialized(std::filesystem::path path);
  static CoreError not_initialized(std::filesystem::path path);
  static CoreError unknown_contributor(std::string contributor_id);
  static CoreError lock_timeout(std::filesystem::path path, Duration waited);

  // The one-line message of the kind's template.
  [[nodiscard]] std::string fmt() const;
  // The diagnostic form: `Kind { field: value, ... }` or `Kind(value)`.
  [[nodiscard]] std::string debug() const;
  // The wrapped error's text for Io (the I/O error) and Serialize (the writer's error); else none.
  [[nodiscard]] std::optional<std::string> cause() const;
  // The chained error: the one-line message, then the cause when there is one.
  [[nodiscard]] Error to_error() const;
  operator Error() const { return to_error(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const CoreError&, const CoreError&) = default;
};

// A path's display text: its characters, with parts that are not valid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& p);

// The result of a core operation: a value or a CoreError. Converts into tamsel::Result, so that
// callers can add context or pass it on with TAMSEL_TRY.
template <typename T>
class [[nodiscard]] CoreResult {
 public:
  CoreResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  CoreResult(CoreError err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const CoreError& error() const& { return std::get<1>(v_); }
  CoreError&& error() && { return std::get<1>(std::move(v_)); }

  Result<T> context(std::string outer) && {
    if (ok()) return std::get<0>(std::move(v_));
    return std::get<1>(v_).to_error().context(std::move(outer));
  }
  operator Result<T>() && {  // NOLINT(google-explicit-constructor)
    if (ok()) return std::get<0>(std::move(v_));
    return std::get<1>(v_).to_error();
  }

 private:
  std::variant<T, CoreError> v_;
};

template <>
class [[nodiscard]] CoreResult<void> {
 public:
  CoreResult() = default;
  CoreResult(CoreError err) : err_(std::move(err)) {}  // NOLINT

  [[nodiscard]] bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const CoreError& error() const& { return *err_; }
  CoreError&& error() && { return std::move(*err_); }

  Status context(std::string outer) && {
    if (ok()) return {};
    return err_->to_error().context(std::move(outer));
  }
  operator Status() && {  // NOLINT(google-explicit-constructor)
    if (ok()) return {};
    return err_->to_error();
  }

 private:
  std::optional<CoreError> err_;
};

using CoreStatus = CoreResult<void>;

}  // namespace tamsel::core

// Chained error values and the Result type every fallible operation returns.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tamsel {

// The kinds of failure that callers decide on. Code that must tell one failure from another
// compares codes, never texts: the message is for people and may be reworded. Every other failure
// is Unspecified.
enum class ErrorCode {
  Unspecified,
  // A history that lost or changed entries: nothing is signed on top of it.
  DamagedHistory,
  // A project's signing identities changed while an entry was being prepared: the signing key must
  // be looked up again.
  ContributorsChanged,
};

// An error message followed by the causes that led to it, outermost first, and the code of its
// kind. Displayed as "message: cause1: cause2"; the code is not shown.
struct Error {
  ErrorCode code = ErrorCode::Unspecified;
  std::string message;
  std::vector<std::string> causes;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::vector<std::string> why) : message(std::move(msg)), causes(std::move(why)) {}
  Error(ErrorCode kind, std::string msg, std::vector<std::string> why = {})
      : code(kind), message(std::move(msg)), causes(std::move(why)) {}

  // Wraps this error under a new context message: the old message becomes the first cause. The
  // code stays: a refusal is still recognised however many callers added their context.
  [[nodiscard]] Error context(std::string outer) && {
    Error e(code, std::move(outer));
    e.causes.reserve(causes.size() + 1);
    e.causes.push_back(std::move(message));
    for (auto& c : causes) e.causes.push_back(std::move(c));
    return e;
  }
  [[nodiscard]] Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

  // Whether this error is of the kind `kind`.
  [[nodiscard]] bool is(ErrorCode kind) const { return code == kind; }

  // The whole chain on one line, each cause after ": ".
  [[nodiscard]] std::string chain() const {
    std::string out = message;
    for (const auto& c : causes) {
      out += ": ";
      out += c;
    }
    return out;
  }

  friend bool operator==(const Error&, const Error&) = default;
};

// Holds either a value or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT(google-explicit-constructor)
  // Any other error type that converts into Error (such as a core error kind).
  template <typename E, std::enable_if_t<std::is_convertible_v<const E&, Error> &&
                                             !std::is_same_v<std::decay_t<E>, Error> &&
                                             !std::is_convertible_v<const E&, T>,
                                         int> = 0>
  Result(const E& err) : Result(static_cast<Error>(err)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  // Adds context to a failure; a success passes through.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return std::get<1>(std::move(v_)).context(std::move(outer));
  }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation that yields nothing on success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error err) : err_(std::move(err)), failed_(true) {}  // NOLINT(google-explicit-constructor)
  template <typename E,
            std::enable_if_t<
                std::is_convertible_v<const E&, Error> && !std::is_same_v<std::decay_t<E>, Error>, int> = 0>
  Result(const E& err) : Result(static_cast<Error>(err)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& {
    assert(failed_);
    return err_;
  }
  Error&& error() && {
    assert(failed_);
    return std::move(err_);
  }
  Result context(std::string outer) && {
    if (ok()) return {};
    return std::move(err_).context(std::move(outer));
  }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tamsel

// Propagates a failure from an expression yielding a Result; evaluates to nothing.
#define TAMSEL_TRY(expr)                                              \
  do {                                                                \
    auto&& tamsel_try_r_ = (expr);                                    \
    if (!tamsel_try_r_.ok()) return std::move(tamsel_try_r_).error(); \
  } while (0)

// Declares `var` from the value of a Result, or returns its error.
#define TAMSEL_TRY_ASSIGN(var, expr)                                \
  auto var##_result_ = (expr);                                      \
  if (!var##_result_.ok()) return std::move(var##_result_).error(); \
  auto var = std::move(var##_result_).value()

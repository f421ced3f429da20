// A value or an error text, for library functions that hand failures to
// their callers instead of ending the process.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
  std::string message;
  std::string code;  // a machine-matchable code where the source has one
  int status = 0;    // the HTTP status of the reply it came with; 0 for none
};

// Both are [[nodiscard]]: a failure dropped unread is a fault. Discard one on
// purpose with (void).
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}
  static Result Fail(std::string message, std::string code = {}) { return Result(Error{std::move(message), std::move(code)}); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// A result with no value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : e_(std::move(e)) {}
  static Status Ok() { return Status(); }
  static Status Fail(std::string message, std::string code = {}) { return Status(Error{std::move(message), std::move(code)}); }
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

}  // namespace platform

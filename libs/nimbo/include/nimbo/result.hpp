/*
 * Carries a call's outcome back by return value: a function returns a plain T or fail(text), the
 * implicit constructors wrap either, and the caller tests ok() before reading value() or error().
 */
#pragma once
// A value or an error text. Plain records with results, no exceptions across
// the framework's surface.
#include <string>
#include <utility>
#include <variant>

namespace nimbo {

// A distinct type, so in Result<std::string> a returned string is a value and fail(text) an error.
struct Error {
  std::string message;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  // Tells success, not the value: a Result<bool> holding false still converts to true.
  explicit operator bool() const { return ok(); }
  // Throws std::bad_variant_access on a failed result, as do -> and *.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.message)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Empty on success, where the general template's error() throws.
  const std::string& error() const { return err_; }

 private:
  std::string err_;
  bool failed_ = false;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace nimbo

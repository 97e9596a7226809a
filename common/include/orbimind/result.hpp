#pragma once
// A value or the reason there is none, for operations whose failure is told
// to the user in words (reading a file, opening a document).
#include <string>
#include <utility>
#include <variant>

namespace orbimind {

// Why there is no value, worded as the user is shown it.
struct Failure {
  std::string text;
};

// Either a T or a Failure, never both, in the manner of std::expected: test
// it as a bool, then take the value (`*`, `->`, value()) or error().
template <class T>
class Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : held_(std::in_place_index<1>, std::move(failure)) {}

  bool has_value() const { return held_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(held_); }
  const T& value() const& { return std::get<0>(held_); }
  T&& value() && { return std::get<0>(std::move(held_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const& { return std::get<1>(held_).text; }
  std::string&& error() && { return std::move(std::get<1>(held_).text); }

 private:
  std::variant<T, Failure> held_;
};

}  // namespace orbimind

#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pos {

/// The failure half of a Result: one message text in the system's own words.
struct Failure {
  std::string message;
};

/// Builds the failure of any Result<T>: `return fail("Warehouse not found");`.
inline Failure fail(std::string message) { return Failure{std::move(message)}; }

/// Either a value of T or one error message. The member names follow std::expected
/// so that the type can be swapped for it once the toolchain has it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : m_state(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure&& failure)                                   // NOLINT: implicit by design
      : m_state(std::in_place_index<1>, std::move(failure.message)) {}

  bool has_value() const { return m_state.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(m_state);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(m_state);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(m_state));
  }
  const std::string& error() const {
    assert(!has_value());
    return std::get<1>(m_state);
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, std::string> m_state;
};

/// Success without a value, or one error message.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure&& failure) : m_error(std::move(failure.message)) {}  // NOLINT: implicit by design

  bool has_value() const { return !m_error.has_value(); }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const {
    assert(!has_value());
    return *m_error;
  }

 private:
  std::optional<std::string> m_error;
};

}  // namespace pos

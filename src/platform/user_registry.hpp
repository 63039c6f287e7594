#pragma once

#ifdef _WIN32

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The current user's part of the Windows registry (HKEY_CURRENT_USER), where a per-user
// install keeps its PATH entry and its uninstall entry. Names and texts are UTF-16 as the
// registry stores them, so that a value is read and written back character for character.

namespace pos::platform {

/// A text value as stored: its characters without the terminating null, and its type.
struct RegistryText {
  std::wstring text;
  /// REG_EXPAND_SZ (references to environment variables expanded by its readers) when
  /// true, REG_SZ when false.
  bool expandable = true;
};

/// A key under HKEY_CURRENT_USER, open for reading and writing its values; closed when the
/// object goes. Movable; not for use by two threads at once.
class UserRegistryKey {
 public:
  using Native = void*;  ///< an HKEY

  /// Opens the key `path` ("Environment", say), made first (with the keys above it) when
  /// `create` is true. Returns nothing when the key does not exist and is not to be made.
  /// Fails with the system's error text.
  static Result<std::optional<UserRegistryKey>> open(std::wstring_view path, bool create);

  UserRegistryKey(UserRegistryKey&& other) noexcept : m_key(other.m_key) { other.m_key = nullptr; }
  UserRegistryKey& operator=(UserRegistryKey&& other) noexcept;
  UserRegistryKey(const UserRegistryKey&) = delete;
  UserRegistryKey& operator=(const UserRegistryKey&) = delete;
  ~UserRegistryKey();

  /// The text value `name`, whatever its length; nothing when the key has no such value.
  /// Fails with the system's error text, or "the value is not text (registry type {n})".
  Result<std::optional<RegistryText>> read_text(std::wstring_view name) const;

  /// Sets the value `name` to `value` (its text and type), made when missing. Fails with
  /// the system's error text.
  Result<void> write_text(std::wstring_view name, const RegistryText& value);

  /// Sets the value `name` to the 32-bit number `value` (REG_DWORD).
  Result<void> write_number(std::wstring_view name, std::uint32_t value);

  /// Deletes the value `name`; one that is not there is no failure.
  Result<void> remove_value(std::wstring_view name);

 private:
  explicit UserRegistryKey(Native key) : m_key(key) {}
  Native m_key = nullptr;
};

}  // namespace pos::platform

#endif

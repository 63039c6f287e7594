#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "platform/user_registry.hpp"

namespace pos::platform {
namespace {

Failure failure(LSTATUS status) { return fail(system_error_text(static_cast<int>(status))); }

HKEY native(UserRegistryKey::Native key) { return static_cast<HKEY>(key); }

}  // namespace

Result<std::optional<UserRegistryKey>> UserRegistryKey::open(std::wstring_view path, bool create) {
  const std::wstring name(path);
  HKEY key = nullptr;
  const LSTATUS status =
      create ? RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr)
             : RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                             &key);
  if (!create && status == ERROR_FILE_NOT_FOUND) return std::optional<UserRegistryKey>();
  if (status != ERROR_SUCCESS) return failure(status);
  return std::optional<UserRegistryKey>(UserRegistryKey(key));
}

UserRegistryKey& UserRegistryKey::operator=(UserRegistryKey&& other) noexcept {
  std::swap(m_key, other.m_key);
  return *this;
}

UserRegistryKey::~UserRegistryKey() {
  if (m_key != nullptr) RegCloseKey(native(m_key));
}

Result<std::optional<RegistryText>> UserRegistryKey::read_text(std::wstring_view name) const {
  const std::wstring value_name(name);
  // Most values fit at once; a longer one says how long it is, and may grow before the
  // second read, which then asks again.
  std::vector<BYTE> data(1024);
  while (true) {
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExW(native(m_key), value_name.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<RegistryText>();
    if (status == ERROR_MORE_DATA) {
      data.resize(size + sizeof(wchar_t));
      continue;
    }
    if (status != ERROR_SUCCESS) return failure(status);
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      return fail("the value is not text (registry type " + std::to_string(type) + ")");
    }
    RegistryText value;
    value.expandable = type == REG_EXPAND_SZ;
    value.text.assign(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    // The terminating null (a value written carelessly may have more, or none).
    while (!value.text.empty() && value.text.back() == L'\0') value.text.pop_back();
    return std::optional<RegistryText>(std::move(value));
  }
}

Result<void> UserRegistryKey::write_text(std::wstring_view name, const RegistryText& value) {
  const std::wstring value_name(name);
  const LSTATUS status = RegSetValueExW(
      native(m_key), value_name.c_str(), 0, value.expandable ? REG_EXPAND_SZ : REG_SZ,
      reinterpret_cast<const BYTE*>(value.text.c_str()),
      static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return failure(status);
  return {};
}

Result<void> UserRegistryKey::write_number(std::wstring_view name, std::uint32_t value) {
  const std::wstring value_name(name);
  const DWORD number = value;
  const LSTATUS status = RegSetValueExW(native(m_key), value_name.c_str(), 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&number), sizeof(number));
  if (status != ERROR_SUCCESS) return failure(status);
  return {};
}

Result<void> UserRegistryKey::remove_value(std::wstring_view name) {
  const std::wstring value_name(name);
  const LSTATUS status = RegDeleteValueW(native(m_key), value_name.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return failure(status);
  return {};
}

}  // namespace pos::platform

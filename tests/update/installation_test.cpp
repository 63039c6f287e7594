// The installed programs' place in the user's settings: PATH entries added and removed
// without touching the rest of a PATH of any length, set-aside programs, and (on Windows)
// the registry values themselves, in a key of the test's own.

#include "update/installation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_util.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/platform.hpp"
#endif

namespace pos {
namespace {

namespace fs = std::filesystem;

const std::string k_folder = "C:\\Users\\asha\\AppData\\Local\\Programs\\Zenthoria POS";

/// A PATH of exactly `length` characters made of plausible entries (none names k_folder).
std::string path_of_length(std::size_t length) {
  std::string path;
  for (int n = 0; path.size() < length; ++n) {
    if (!path.empty()) path += ';';
    path += "C:\\tools\\kit-" + std::to_string(n) + "\\bin";
  }
  path.resize(length);
  if (!path.empty() && path.back() == ';') path.back() = 'x';
  return path;
}

std::wstring wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

TEST(InstallationTest, AddsTheFolderOnceAndRemovesExactlyIt) {
  struct Case {
    std::string before;
    std::string with_folder;
  };
  const Case cases[] = {
      {"", k_folder},
      {"C:\\tools", "C:\\tools;" + k_folder},
      {"C:\\tools;", "C:\\tools;;" + k_folder},
      {";", ";;" + k_folder},
      {"C:\\a;;C:\\b", "C:\\a;;C:\\b;" + k_folder},
      {"%USERPROFILE%\\bin;C:\\दुकान & Co\\bin",
       "%USERPROFILE%\\bin;C:\\दुकान & Co\\bin;" + k_folder},
      // Far beyond the 1,024 characters that the installer's own strings hold.
      {path_of_length(500), path_of_length(500) + ";" + k_folder},
      {path_of_length(1023), path_of_length(1023) + ";" + k_folder},
      {path_of_length(1024), path_of_length(1024) + ";" + k_folder},
      {path_of_length(8000), path_of_length(8000) + ";" + k_folder},
      {path_of_length(40000), path_of_length(40000) + ";" + k_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.substr(0, 60) + " (" + std::to_string(c.before.size()) + ")");
    const std::string added = path_with_entry(c.before, k_folder);
    EXPECT_EQ(added, c.with_folder);
    EXPECT_EQ(path_with_entry(added, k_folder), added);
    EXPECT_EQ(path_without_entry(added, k_folder), c.before);
    // The same in UTF-16-sized characters, as Windows holds the value.
    EXPECT_EQ(path_without_entry(path_with_entry(wide(c.before), wide(k_folder)), wide(k_folder)),
              wide(c.before));
  }
}

TEST(InstallationTest, AFolderAlreadyThereIsNotAddedAgainAndGoesOnRemoval) {
  struct Case {
    std::string path;
    std::string without;
  };
  const Case cases[] = {
      {k_folder, ""},
      {k_folder + ";C:\\tools", "C:\\tools"},
      {"C:\\tools;" + k_folder + ";D:\\bin", "C:\\tools;D:\\bin"},
      {"C:\\tools;" + k_folder + "\\", "C:\\tools"},
      {"C:\\tools;\"" + k_folder + "\"", "C:\\tools"},
      {"C:\\USERS\\ASHA\\APPDATA\\LOCAL\\PROGRAMS\\ZENTHORIA POS;C:\\tools", "C:\\tools"},
      {k_folder + ";C:\\tools;" + k_folder, "C:\\tools"},
      // Folders that only begin like it, or lie inside it, are other folders.
      {k_folder + " 2;" + k_folder + "\\bin", k_folder + " 2;" + k_folder + "\\bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const bool present = c.path != c.without;
    EXPECT_EQ(path_with_entry(c.path, k_folder) == c.path, present);
    EXPECT_EQ(path_without_entry(c.path, k_folder), c.without);
  }
}

TEST(InstallationTest, SetAsideProgramsGoWhenTheyNoLongerRun) {
  const struct {
    std::string_view name;
    bool set_aside;
  } names[] = {
      {"zenthoria-pos-mcp.exe.replaced-1", true},
      {"zenthoria-pos.exe.replaced-12", true},
      {"zenthoria-pos.exe.replaced-", false},
      {"zenthoria-pos.exe.replaced-1a", false},
      {"zenthoria-pos.exe.old", false},
      {".replaced-1", false},
      {"zenthoria-pos.exe", false},
      {"notes.replaced-2.txt", false},
  };
  test::TempDir dir;
  for (const auto& entry : names) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(is_set_aside_program(entry.name), entry.set_aside);
    std::ofstream(dir.path() / std::string(entry.name)) << "x";
  }
  EXPECT_EQ(remove_set_aside_programs(dir.path()), 0u);
  for (const auto& entry : names) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(fs::exists(dir.path() / std::string(entry.name)), !entry.set_aside);
  }
}

#ifdef _WIN32

/// A registry key of the test's own under HKEY_CURRENT_USER, deleted at the end.
class ScratchKey {
 public:
  ScratchKey()
      : m_name("Software\\Zenthoria POS tests\\" + std::to_string(platform::process_id())) {
    RegDeleteTreeW(HKEY_CURRENT_USER, platform::to_wide(m_name).c_str());
  }
  ~ScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, platform::to_wide(m_name).c_str()); }
  const std::string& name() const { return m_name; }

  void set(const wchar_t* value, const std::wstring& text, DWORD type) const {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, platform::to_wide(m_name).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  /// The value's text and type; type 0 when it is missing.
  std::pair<std::wstring, DWORD> get(const wchar_t* value) const {
    DWORD type = 0;
    DWORD size = 0;
    const std::wstring key = platform::to_wide(m_name);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     nullptr, &size) != ERROR_SUCCESS) {
      return {L"", 0};
    }
    std::wstring text(size / sizeof(wchar_t), L'\0');
    RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_ANY | RRF_NOEXPAND, &type,
                 text.data(), &size);
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return {text, type};
  }

 private:
  std::string m_name;
};

TEST(InstallationTest, TheRegistryPathKeepsEveryCharacterAndItsType) {
  struct Case {
    std::wstring before;  // empty with type 0: no value
    DWORD type;
  };
  const std::wstring non_bmp = L"C:\\\U0001F6D2 \u0926\u0941\u0915\u093E\u0928 & Co";
  const Case cases[] = {
      {L"", 0},
      {wide(path_of_length(1000)), REG_EXPAND_SZ},
      {wide(path_of_length(1022)), REG_SZ},
      {wide(path_of_length(2047)), REG_EXPAND_SZ},
      {wide(path_of_length(8000)) + L";" + non_bmp, REG_EXPAND_SZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before.size()) + " characters");
    ScratchKey key;
    if (c.type != 0) key.set(L"Path", c.before, c.type);
    const std::string folder = platform::from_wide(non_bmp) + "\\Zenthoria POS";

    auto added = add_to_user_path(folder, key.name());
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, PathChange::Changed);
    const std::wstring expected =
        c.before.empty() ? platform::to_wide(folder) : c.before + L";" + platform::to_wide(folder);
    EXPECT_EQ(key.get(L"Path"),
              std::make_pair(expected, c.type == 0 ? DWORD{REG_EXPAND_SZ} : c.type));

    auto again = add_to_user_path(folder, key.name());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, PathChange::Unchanged);

    auto removed = remove_from_user_path(folder, key.name());
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, PathChange::Changed);
    EXPECT_EQ(key.get(L"Path"), std::make_pair(c.before, c.type));
    auto removed_again = remove_from_user_path(folder, key.name());
    ASSERT_TRUE(removed_again) << removed_again.error();
    EXPECT_EQ(*removed_again, PathChange::Unchanged);
  }
}

TEST(InstallationTest, AnUpdateShowsItsVersionInTheEntryOfItsOwnFolder) {
  test::TempDir dir;
  std::ofstream(dir.path() / "zenthoria-pos.exe", std::ios::binary) << std::string(3000, 'x');
  std::ofstream(dir.path() / "README.txt", std::ios::binary) << std::string(2000, 'y');

  ScratchKey key;
  // No entry: a portable copy; nothing is made.
  ASSERT_TRUE(record_installed_version(dir.path(), "0.3.0", key.name()));
  EXPECT_EQ(key.get(L"DisplayVersion").second, DWORD{0});

  key.set(L"InstallLocation", L"C:\\elsewhere", REG_SZ);
  key.set(L"DisplayVersion", L"0.1.0", REG_SZ);
  ASSERT_TRUE(record_installed_version(dir.path(), "0.3.0", key.name()));
  EXPECT_EQ(key.get(L"DisplayVersion").first, L"0.1.0");

  key.set(L"InstallLocation", dir.path().native() + L"\\", REG_SZ);
  auto recorded = record_installed_version(dir.path(), "0.3.0", key.name());
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(key.get(L"DisplayVersion"), std::make_pair(std::wstring(L"0.3.0"), DWORD{REG_SZ}));
  DWORD kib = 0;
  DWORD size = sizeof(kib);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, platform::to_wide(key.name()).c_str(), L"EstimatedSize",
                         RRF_RT_REG_DWORD, nullptr, &kib, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(kib, DWORD{(3000 + 2000) / 1024});
}

#endif

}  // namespace
}  // namespace pos

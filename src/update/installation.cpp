#include "update/installation.hpp"

#include <system_error>
#include <vector>

#ifdef _WIN32
#include "platform/platform.hpp"
#include "platform/user_registry.hpp"
#endif

namespace pos {
namespace {

namespace fs = std::filesystem;

template <class Char>
std::basic_string_view<Char> bare_entry(std::basic_string_view<Char> entry) {
  if (entry.size() >= 2 && entry.front() == Char('"') && entry.back() == Char('"')) {
    entry = entry.substr(1, entry.size() - 2);
  }
  while (!entry.empty() && entry.back() == Char('\\')) entry.remove_suffix(1);
  return entry;
}

template <class Char>
Char ascii_lower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <class Char>
bool same_entry(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  a = bare_entry(a);
  b = bare_entry(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

/// The entries of `path` as [begin, end) offsets, empty ones included.
template <class Char>
std::vector<std::pair<std::size_t, std::size_t>> entries_of(std::basic_string_view<Char> path) {
  std::vector<std::pair<std::size_t, std::size_t>> entries;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = path.find(Char(';'), begin);
    if (end == std::basic_string_view<Char>::npos) {
      entries.emplace_back(begin, path.size());
      return entries;
    }
    entries.emplace_back(begin, end);
    begin = end + 1;
  }
}

template <class Char>
std::basic_string<Char> with_entry(std::basic_string_view<Char> path,
                                   std::basic_string_view<Char> entry) {
  std::basic_string<Char> out(path);
  if (path.empty()) return std::basic_string<Char>(entry);
  for (const auto& [begin, end] : entries_of(path)) {
    if (same_entry(path.substr(begin, end - begin), entry)) return out;
  }
  out += Char(';');
  out += entry;
  return out;
}

template <class Char>
std::basic_string<Char> without_entry(std::basic_string_view<Char> path,
                                      std::basic_string_view<Char> entry) {
  std::basic_string<Char> out;
  bool first_kept = true;
  for (const auto& [begin, end] : entries_of(path)) {
    const auto text = path.substr(begin, end - begin);
    if (same_entry(text, entry)) continue;
    if (!first_kept) out += Char(';');
    out += text;
    first_kept = false;
  }
  return out;
}

#ifdef _WIN32

Result<PathChange> change_user_path(std::string_view folder, std::string_view key_name, bool add) {
  auto key = platform::UserRegistryKey::open(platform::to_wide(key_name), add);
  if (!key) return fail(key.error());
  if (!*key) return PathChange::Unchanged;
  auto value = (*key)->read_text(L"Path");
  if (!value) return fail(value.error());
  // A PATH made here may hold references to other variables, as Windows' own does.
  platform::RegistryText path = value->value_or(platform::RegistryText{});
  const std::wstring entry = platform::to_wide(folder);
  const std::wstring changed =
      add ? path_with_entry(path.text, entry) : path_without_entry(path.text, entry);
  if (changed == path.text) return PathChange::Unchanged;
  path.text = changed;
  auto written =
      path.text.empty() ? (*key)->remove_value(L"Path") : (*key)->write_text(L"Path", path);
  if (!written) return fail(written.error());
  return PathChange::Changed;
}

#endif

}  // namespace

std::string path_with_entry(std::string_view path, std::string_view entry) {
  return with_entry(path, entry);
}
std::wstring path_with_entry(std::wstring_view path, std::wstring_view entry) {
  return with_entry(path, entry);
}
std::string path_without_entry(std::string_view path, std::string_view entry) {
  return without_entry(path, entry);
}
std::wstring path_without_entry(std::wstring_view path, std::wstring_view entry) {
  return without_entry(path, entry);
}
bool same_path_entry(std::string_view a, std::string_view b) { return same_entry(a, b); }
bool same_path_entry(std::wstring_view a, std::wstring_view b) { return same_entry(a, b); }

bool is_set_aside_program(std::string_view file_name) {
  const std::size_t mark = file_name.rfind(".replaced-");
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view number = file_name.substr(mark + 10);
  if (number.empty()) return false;
  for (const char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::size_t remove_set_aside_programs(const fs::path& folder) {
  std::size_t remaining = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_set_aside_program(name)) continue;
    std::error_code removed;
    // A program still running cannot be deleted on Windows; it stays for the next time.
    if (!fs::remove(it->path(), removed) || removed) ++remaining;
  }
  return remaining;
}

#ifdef _WIN32

Result<PathChange> add_to_user_path(std::string_view folder, std::string_view key) {
  return change_user_path(folder, key, true);
}

Result<PathChange> remove_from_user_path(std::string_view folder, std::string_view key) {
  return change_user_path(folder, key, false);
}

Result<void> record_installed_version(const fs::path& folder, std::string_view version,
                                      std::string_view key_name) {
  auto key = platform::UserRegistryKey::open(platform::to_wide(key_name), false);
  if (!key) return fail(key.error());
  if (!*key) return {};
  auto location = (*key)->read_text(L"InstallLocation");
  if (!location) return fail(location.error());
  if (!*location || !same_entry<wchar_t>((*location)->text, folder.native())) return {};

  if (auto written = (*key)->write_text(L"DisplayVersion", {platform::to_wide(version), false});
      !written) {
    return written;
  }
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_error;
    if (it->is_regular_file(size_error)) {
      const std::uintmax_t size = it->file_size(size_error);
      if (!size_error) bytes += size;
    }
  }
  return (*key)->write_number(L"EstimatedSize", static_cast<std::uint32_t>(bytes / 1024));
}

#else

Result<void> record_installed_version(const fs::path&, std::string_view, std::string_view) {
  return {};
}

#endif

}  // namespace pos

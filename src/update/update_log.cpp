#include "update/update_log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/text_format.hpp"
#include "platform/platform.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;

/// `text` with its control characters as blanks, or "-" when it is empty.
std::string field(std::string_view text) {
  if (text.empty()) return "-";
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

/// The system's text for the C library's last failure.
std::string last_error_text() {
#ifdef _WIN32
  // The C runtime keeps the system's own code of its last failed call.
  return platform::system_error_text(static_cast<int>(_doserrno));
#else
  return platform::system_error_text(errno);
#endif
}

/// An open C stream, closed when the object goes.
class OpenFile {
 public:
  explicit OpenFile(const fs::path& path) {
#ifdef _WIN32
    m_file = _wfopen(path.c_str(), L"a+b");
#else
    m_file = std::fopen(path.c_str(), "a+b");
#endif
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (m_file != nullptr) (void)std::fclose(m_file);  // only after a failure already reported
  }
  std::FILE* get() const { return m_file; }
  /// Closes the stream; false when the bytes still buffered could not be written.
  bool close() {
    std::FILE* file = m_file;
    m_file = nullptr;
    return std::fclose(file) == 0;
  }

 private:
  std::FILE* m_file = nullptr;
};

/// Whether the stream's file ends in the middle of a line: it is not empty and its last
/// byte is not a line feed.
bool ends_mid_line(std::FILE* file) {
  if (std::fseek(file, -1, SEEK_END) != 0) return false;  // empty
  const int last = std::fgetc(file);
  return last != EOF && last != '\n';
}

}  // namespace

std::string update_log_line(const UpdateRunRecord& record,
                            std::chrono::system_clock::time_point time) {
  std::string events;
  for (const std::string& event : record.events) {
    if (!events.empty()) events += "; ";
    events += event;
  }
  return format_rfc3339(std::chrono::floor<std::chrono::seconds>(time)) + " | update program " +
         field(record.program_version) + " | terminal " + field(record.terminal_version) +
         " | notice " + field(record.notice_source) + " | offered " + field(record.offered) +
         " | " + field(events) + "\n";
}

Result<void> append_update_log(const fs::path& folder, std::string_view line, std::uint64_t cap) {
  const fs::path log = folder / k_update_log_name;
  const auto failed = [&log](const std::string& error) {
    return fail("Cannot write the update log " + platform::path_text(log) + ": " + error);
  };
  std::error_code ec;
  if (fs::is_regular_file(log, ec)) {
    const std::uintmax_t size = fs::file_size(log, ec);
    if (!ec && size > 0 && size + line.size() > cap) {
      if (auto moved = platform::rename_replacing(log, folder / k_previous_update_log_name);
          !moved) {
        return failed(moved.error());
      }
    }
  }
  OpenFile file(log);
  if (file.get() == nullptr) return failed(last_error_text());
  std::string text;
  if (ends_mid_line(file.get())) text += '\n';
  text += line;
  // A stream opened for appending writes at the end whatever was read; the seek is the
  // change of direction that the C library asks for between a read and a write.
  if (std::fseek(file.get(), 0, SEEK_END) != 0 ||
      std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fflush(file.get()) != 0) {
    return failed(last_error_text());
  }
  if (!file.close()) return failed(last_error_text());
  return {};
}

}  // namespace pos

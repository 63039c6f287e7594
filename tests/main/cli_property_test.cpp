// A property test of the executable: random and hostile command lines never crash the
// terminal, never hang it, never make it write outside its own streams, and its output
// stays valid UTF-8 unless it echoes the user's own invalid bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/text_util.hpp"
#include "test_util.hpp"

namespace pos {
namespace {

constexpr std::uint64_t k_seed = 20261217;
constexpr int k_runs = 4000;

/// How many command lines to try: the first POS_CLI_PROPERTY_RUNS of the sequence when the
/// environment sets it (the sanitizer and wine builds, where a start is slow), else all.
int runs_to_try() {
  const char* text = std::getenv("POS_CLI_PROPERTY_RUNS");
  if (text == nullptr) return k_runs;
  const DecimalNumber runs = read_decimal(text);
  if (runs.error != std::errc{} || runs.value == 0) return k_runs;
  return static_cast<int>(std::min<std::uint64_t>(runs.value, k_runs));
}

/// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2, code = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3, code = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4, code = b0 & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      code = (code << 6) | (b & 0x3Fu);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

TEST(CliPropertyTest, ValidUtf8CheckerKnowsTheForms) {
  EXPECT_TRUE(is_valid_utf8("plain ✅ 🏪 \u3000"));
  for (std::string_view bad :
       {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
  }
}

/// Makes command lines from a fixed seed: real subcommands and near misses, values at
/// the edges of their ranges, option-like words, control characters, invalid UTF-8,
/// encoded surrogates, long texts and random bytes.
class CommandLineMaker {
 public:
  explicit CommandLineMaker(std::uint64_t seed) : m_random(seed) {}

  std::vector<std::string> next() {
    std::vector<std::string> args;
    const auto words = pick(7);  // 0 to 6 words
    for (std::size_t i = 0; i < words; ++i) {
      args.push_back(i == 0 && pick(4) != 0 ? first_word() : any_word());
    }
    return args;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random);
  }

  std::string first_word() {
    static const std::array<const char*, 16> names{
        "status", "scan", "print",  "inward", "valuation", "match-po", "demo",   "mcp",
        "help",   "-h",   "--help", "--",     "Status",    "match_po", "print ", ""};
    return names[pick(names.size())];
  }

  std::string any_word() {
    static const std::array<const char*, 40> fixed{
        "4294967295",
        "4294967296",
        "18446744073709551616",
        "0",
        "+0",
        "-0",
        "58",
        "+58",
        "1e308",
        "1e309",
        "-1e309",
        "4.9e-324",
        "1e-400",
        "nan",
        "-NaN",
        "inf",
        "-Infinity",
        "0x10",
        "2,5",
        ".",
        "1.",
        ".5",
        "--",
        "-",
        "-h",
        "--help",
        "-3",
        "--x",
        "-- -3",
        "8901030383458",
        " 8901030383458\t",
        "8901030383458\u00a0",
        "\u3000\u3000",
        "\uff18\uff19\uff10\uff11\uff10\uff13\uff10\uff13\uff18\uff13\uff14\uff15\uff18",
        "96385074",
        "WH-MAIN-01",
        "SKU-BASMATI-5KG",
        "🏪✅❌",
        "\x1b[31mred\x1b[0m",
        "a\tb\rc\n"};
    switch (pick(6)) {
      case 0:
      case 1:
        return fixed[pick(fixed.size())];
      case 2: {  // invalid UTF-8 and encoded surrogates
        static const std::array<const char*, 8> broken{"\xff",
                                                       "\xc0\x80",
                                                       "\xed\xa0\x80",
                                                       "\xed\xbf\xbf",
                                                       "\xe2\x82",
                                                       "\xf8\x88\x80\x80\x80",
                                                       "89010\xff"
                                                       "30383458",
                                                       "\xc2"};
        return broken[pick(broken.size())];
      }
      case 3: {  // long texts
                 // Windows takes command lines of at most 32,767 characters in all.
#ifdef _WIN32
        const std::size_t length = 1 + pick(4000);
#else
        const std::size_t length = 1 + pick(20000);
#endif
        return std::string(length, pick(2) == 0 ? '9' : 'A');
      }
      case 4: {  // control characters
        std::string word;
        for (std::size_t i = 0, n = 1 + pick(16); i < n; ++i) {
          word += static_cast<char>(1 + pick(31));
        }
        return word;
      }
      default: {  // random bytes (never NUL: a command-line word cannot hold one)
        std::string word;
        for (std::size_t i = 0, n = pick(64); i < n; ++i) {
          word += static_cast<char>(1 + pick(255));
        }
        return word;
      }
    }
  }

  std::mt19937_64 m_random;
};

std::string describe(const std::vector<std::string>& args) {
  std::string text = "seed " + std::to_string(k_seed) + ", args:";
  for (const auto& arg : args) {
    text += ' ';
    text += testing::PrintToString(arg.size() > 80 ? arg.substr(0, 80) + "..." : arg);
  }
  return text;
}

TEST(CliPropertyTest, HostileCommandLinesEndCleanly) {
  test::TempDir work;
  const std::filesystem::path exe_dir = std::filesystem::path(POS_EXE_PATH).parent_path();
  const auto files_beside_exe = [&] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(exe_dir)) {
      const auto name = entry.path().filename().string();
      count += name.starts_with(".update_new_") || name.ends_with(".old");
    }
    return count;
  };
  const std::size_t before = files_beside_exe();

  CommandLineMaker maker(k_seed);
  const int runs = runs_to_try();
  for (int run = 0; run < runs; ++run) {
    const auto args = maker.next();
    const auto result = test::run_program(
        POS_EXE_PATH, args, test::RunOptions{{}, {}, work.path(), std::chrono::seconds(20)});
    const bool echoes_invalid =
        std::any_of(args.begin(), args.end(), [](const auto& a) { return !is_valid_utf8(a); });
    ASSERT_FALSE(result.timed_out) << describe(args);
    ASSERT_TRUE(result.exit_code == 0 || result.exit_code == 1 || result.exit_code == 2)
        << "exit " << result.exit_code << ", " << describe(args) << "\n"
        << result.err;
    if (!echoes_invalid) {
      ASSERT_TRUE(is_valid_utf8(result.out)) << describe(args);
      ASSERT_TRUE(is_valid_utf8(result.err)) << describe(args);
    }
    ASSERT_TRUE(std::filesystem::is_empty(work.path())) << describe(args);
  }
  EXPECT_EQ(files_beside_exe(), before);
}

}  // namespace
}  // namespace pos

/*
 * Matches the second command-line word against a fixed table of questions and, when the word count
 * fits, hands the values to the matching function, whose return value is the exit status. Without
 * a match nothing is returned, and update_program_body goes on to read the words itself.
 */
#include "update/script_queries.hpp"

#include <string>

#include "common/command_line.hpp"
#include "common/program_names.hpp"
#include "platform/platform.hpp"
#include "updater/http_client.hpp"
#include "updater/version.hpp"

namespace pos {
namespace {

/// One question: its option, the names of its values, and its answer to them.
struct Query {
  std::string_view option;
  std::string_view value_names;
  // The exact count, enforced by answer_script_query; the answer functions index their span
  // without checking its size.
  std::size_t values;
  int (*answer)(std::span<const std::string_view> values);
};

int compare_versions(std::span<const std::string_view> versions) {
  // Both versions are checked before they are compared, so a refused one leaves standard output
  // empty.
  for (const std::string_view version : versions) {
    if (!is_comparable_version(version)) {
      platform::write_stderr("Error: the version '" + std::string(version) +
                             "' has a number beyond 64 bits, which no update compares\n");
      return 1;
    }
  }
  const std::string_view a = versions[0];
  const std::string_view b = versions[1];
  // The second argument is the one asked about: A 1.2.0 with B 1.3.0 makes the first call true and
  // prints "newer".
  platform::write_stdout(is_newer_version(a, b)   ? "newer\n"
                         : is_newer_version(b, a) ? "older\n"
                                                  : "same\n");
  return 0;
}

int check_url(std::span<const std::string_view> url) {
  if (http::is_allowed_download_url(url[0])) return 0;
  platform::write_stderr(
      "Error: Insecure download URL rejected. OTA updates must be downloaded over HTTPS: " +
      std::string(url[0]) + "\n");
  return 1;
}

constexpr Query k_queries[] = {
    {"--compare-versions", "<A> <B>", 2, &compare_versions},
    {"--check-url", "<URL>", 1, &check_url},
};

}  // namespace

std::optional<int> answer_script_query(std::span<const std::string_view> words) {
  if (words.size() < 2) return std::nullopt;
  for (const Query& query : k_queries) {
    if (words[1] != query.option) continue;
    // The path and the option count too: --compare-versions needs exactly 4 words, --check-url 3.
    if (words.size() != 2 + query.values) {
      std::string usage(query.option);
      usage += ' ';
      usage += query.value_names;
      std::string synopsis = program_file_name(words[0], k_update_program);
      synopsis += ' ';
      synopsis += usage;
      return platform::end_with(usage_error("the argument " + quote_word(usage) + " takes " +
                                                (query.values == 1 ? "one value" : "two values") +
                                                " and nothing else",
                                            synopsis));
    }
    return query.answer(words.subspan(2));
  }
  // A value joined by '=' ends here as well, since the whole word must equal the option.
  return std::nullopt;
}

}  // namespace pos

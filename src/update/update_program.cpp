#include "update/update_program.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "common/command_line.hpp"
#include "common/program_names.hpp"
#include "common/result.hpp"
#include "platform/platform.hpp"
#include "update/installation.hpp"
#include "update/program_check.hpp"
#include "update/script_queries.hpp"
#include "update/update_log.hpp"
#include "updater/executable_swap.hpp"
#include "updater/http_client.hpp"
#include "updater/install_lock.hpp"
#include "updater/install_trial.hpp"
#include "updater/rollout.hpp"
#include "updater/signature.hpp"
#include "updater/update_installer.hpp"
#include "updater/update_lines.hpp"
#include "updater/update_notice.hpp"
#include "updater/version.hpp"

#ifndef POS_UPDATE_NOTICE_URL
#error "POS_UPDATE_NOTICE_URL must be set by the build (CMake cache UPDATE_NOTICE_URL)"
#endif

namespace pos {
namespace {

namespace fs = std::filesystem;

/// The programs installed beside the terminal as copies of its executable (the product's
/// one executable, which runs the program its file name names).
constexpr std::string_view k_sibling_programs[] = {k_update_program, k_tool_server_program};

#ifdef _WIN32
/// The word with which a run hands the swap of the update program itself to the new build
/// (hand_over_swap), which finishes it under that word once the run has ended.
constexpr std::string_view k_finish_swap = "--finish-swap";
#endif

/// A notice is a few hundred bytes; anything this large is not one.
constexpr std::uint64_t k_max_notice_bytes = std::uint64_t{64} * 1024;

/// What one run was asked to do.
struct Request {
  std::optional<std::string> notice_url;
  std::optional<fs::path> notice_file;
  std::optional<fs::path> payload_file;
  std::optional<fs::path> target;
  std::string ca_file;
  /// --add-to-path or --remove-from-path: the option and its folder.
  std::optional<std::pair<std::string_view, std::string>> path_edit;
  bool help = false;
  bool version = false;
  bool ignore_rollout = false;
};

/// One option of the command line, in the order of the help screen: its name, the name of
/// its value (empty for a flag) and help text, and for an option with a value how it
/// stores that value in the request.
struct OptionSpec {
  std::string_view name;
  std::string_view value_name;
  std::string_view help;
  void (*store)(Request& request, std::string_view value) = nullptr;
  /// One of the two PATH edits, which stand alone on a command line.
  bool path_edit = false;
};

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

constexpr OptionSpec k_options[] = {
    {"--notice-url", "<URL>", "Fetch the update notice from URL (https, or http on localhost)",
     [](Request& r, std::string_view v) { r.notice_url = std::string(v); }},
    {"--notice-file", "<PATH>",
     "Read the update notice from a file instead (offline delivery; needs --payload-file)",
     [](Request& r, std::string_view v) { r.notice_file = utf8_path(v); }},
    {"--payload-file", "<PATH>", "Read the new executable from a file instead of downloading it",
     [](Request& r, std::string_view v) { r.payload_file = utf8_path(v); }},
    {"--target", "<PATH>", "The terminal executable to update",
     [](Request& r, std::string_view v) { r.target = utf8_path(v); }},
#ifndef _WIN32
    {"--ca-file", "<PEM>",
     "Trust the certificate authorities in this PEM file instead of the system's",
     [](Request& r, std::string_view v) { r.ca_file = std::string(v); }},
#else
    {"--add-to-path", "<DIR>", "Add DIR to the user's PATH once, changing nothing else (installer)",
     [](Request& r, std::string_view v) { r.path_edit.emplace("--add-to-path", std::string(v)); },
     true},
    {"--remove-from-path", "<DIR>",
     "Remove DIR from the user's PATH, changing nothing else (uninstaller)",
     [](Request& r, std::string_view v) {
       r.path_edit.emplace("--remove-from-path", std::string(v));
     },
     true},
#endif
    {"--ignore-rollout", "",
     "Install a newer build even when its staged rollout has not reached this counter yet"},
    {"-h, --help", "", "Print help"},
    {"-V, --version", "", "Print this program's version and the terminal's"},
};

constexpr std::string_view k_about =
    "Checks for a newer build of the Zenthoria POS terminal and installs it";

std::string help_text(const std::string& bin, std::string_view default_url) {
  std::string out(k_about);
  out += "\n\nUsage: " + bin + " [OPTIONS]\n\nOptions:\n";
  // Long-only options line up with the long forms of "-h, --help".
  const auto entry_name = [](const OptionSpec& option) {
    std::string name = option.name.starts_with("--") ? "    " : "";
    name += option.name;
    if (!option.value_name.empty()) {
      name += ' ';
      name += option.value_name;
    }
    return name;
  };
  std::size_t column = 0;
  for (const OptionSpec& option : k_options)
    column = std::max(column, entry_name(option).size() + 2);
  for (const OptionSpec& option : k_options) {
    std::string help(option.help);
    if (option.name == "--notice-url" && !default_url.empty()) {
      help += " [default: ";
      help += default_url;
      help += ']';
    }
    if (option.name == "--target") {
      help += " [default: ";
      help += k_terminal_program;
      help += " beside this program]";
    }
    append_help_entry(out, entry_name(option), help, column);
  }
  return out;
}

/// A usage error of the update program's command line.
CommandLineExit usage_error(const std::string& bin, std::string_view message) {
  return pos::usage_error(message, bin + " [OPTIONS]");
}

std::variant<Request, CommandLineExit> parse_request(std::span<const std::string_view> words,
                                                     std::string_view default_url) {
  const std::string bin =
      program_file_name(words.empty() ? std::string_view() : words[0], k_update_program);
  Request request;
  std::vector<std::string_view> seen;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word == "-h" || word == "--help") return help_exit(help_text(bin, default_url));
    if (word == "-V" || word == "--version") {
      request.version = true;
      continue;
    }
    if (word == "--ignore-rollout") {
      request.ignore_rollout = true;
      continue;
    }
    std::optional<std::string_view> inline_value;
    if (const auto equals = word.find('=');
        word.starts_with("--") && equals != std::string_view::npos) {
      inline_value = word.substr(equals + 1);
      word = word.substr(0, equals);
    }
    const OptionSpec* option = nullptr;
    for (const OptionSpec& candidate : k_options) {
      if (!candidate.value_name.empty() && candidate.name == word) option = &candidate;
    }
    if (option == nullptr)
      return usage_error(bin, "unexpected argument " + quote_word(words[i]) + " found");
    const std::string display = std::string(option->name) + " " + std::string(option->value_name);
    for (std::string_view earlier : seen) {
      if (earlier == option->name) {
        return usage_error(
            bin, "the argument " + quote_word(display) + " cannot be used multiple times");
      }
    }
    seen.push_back(option->name);
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      return usage_error(
          bin, "a value is required for " + quote_word(display) + " but none was supplied");
    }
    if (value.empty()) {
      return usage_error(
          bin, "a value is required for " + quote_word(display) + " but none was supplied");
    }
    if (option->path_edit && request.path_edit) {
      return usage_error(bin, "the argument " + quote_word(display) + " cannot be used with '" +
                                  std::string(request.path_edit->first) + " <DIR>'");
    }
    option->store(request, value);
  }
  if (request.path_edit && (seen.size() > 1 || request.version || request.ignore_rollout)) {
    return usage_error(bin, "the argument '" + std::string(request.path_edit->first) +
                                " <DIR>' cannot be used with other arguments");
  }
  if (request.version || request.path_edit) return request;
  if (request.notice_url && request.notice_file) {
    return usage_error(
        bin, "the argument '--notice-url <URL>' cannot be used with '--notice-file <PATH>'");
  }
  if (request.notice_url && request.payload_file) {
    return usage_error(
        bin, "the argument '--payload-file <PATH>' cannot be used with '--notice-url <URL>'");
  }
  if (request.notice_file && !request.payload_file) {
    return usage_error(bin, "the argument '--notice-file <PATH>' requires '--payload-file <PATH>'");
  }
  if (request.payload_file && !request.notice_file) {
    return usage_error(bin, "the argument '--payload-file <PATH>' requires '--notice-file <PATH>'");
  }
  if (!request.notice_url && !request.notice_file) {
    if (default_url.empty()) {
      return usage_error(bin,
                         "no update notice source: pass --notice-url <URL>, or --notice-file "
                         "<PATH> with --payload-file <PATH>, or build with "
                         "-DUPDATE_NOTICE_URL=<URL> to set the default");
    }
    request.notice_url = std::string(default_url);
  }
  return request;
}

/// This process's update check as its line in the update log tells it (a process runs one
/// check), filled in as the check goes.
UpdateRunRecord& run_record() {
  static UpdateRunRecord record;
  return record;
}

/// Adds `event` to what the update log tells of this check.
void log_event(std::string event) { run_record().events.push_back(std::move(event)); }

/// Prints a failure line; the log tells it as `logged`, or as "failed: {message}".
void print_failure(std::string_view message, std::string logged = {}) {
  print_update_failure(message);
  log_event(logged.empty() ? "failed: " + std::string(message) : std::move(logged));
}

/// The terminal executable this run updates.
Result<fs::path> target_path(const Request& request) {
  if (request.target) return fs::absolute(*request.target);
  auto own = platform::current_executable_path();
  if (!own) return fail("Cannot find this program's own folder: " + own.error());
  return own->parent_path() / executable_file_name(k_terminal_program);
}

/// The content of the file at `path`; fails when it holds more than `limit` bytes or
/// cannot be read.
Result<std::string> read_small_file(const fs::path& path, std::uint64_t limit) {
  auto bytes = platform::read_file_limited(path, limit);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return fail("the file is larger than " + std::to_string(limit) + " bytes");
  return std::move(**bytes);
}

/// The version the terminal at `target` carries.
Result<std::string> installed_version(const fs::path& target) {
  auto bytes = read_small_file(target, MAX_UPDATE_BYTES);
  if (!bytes) {
    return fail("Cannot read the terminal at " + platform::path_text(target) + ": " +
                bytes.error());
  }
  auto version = find_embedded_version(*bytes);
  if (!version) {
    return fail("The terminal at " + platform::path_text(target) +
                " carries no embedded version; it cannot be updated");
  }
  return std::move(*version);
}

/// What a run that a staged release has not reached yet prints.
std::string rollout_wait_message(const UpdateMetadata& notice) {
  return "v" + notice.version_available + " is being rolled out gradually, to " +
         std::to_string(notice.rollout_percent) +
         " % of counters; this counter's turn has not come yet";
}

/// The notice at `url`, fetched with the download client's rules (URL, redirects, time
/// limit) and at most k_max_notice_bytes long.
Result<std::string> fetch_notice(const http::Client& client, const std::string& url) {
  if (!http::is_allowed_download_url(url)) {
    return fail("Insecure notice URL rejected. Update notices must be fetched over HTTPS: " + url);
  }
  const std::string failed = "Failed to fetch the update notice from " + url + ": ";
  auto response = client.get(url);
  if (!response) return fail(failed + response.error());
  if (response->status() < 200 || response->status() > 299) {
    return fail(failed + "HTTP error " + http::status_text(response->status()));
  }
  http::Body body = http::read_body(*response, k_max_notice_bytes);
  switch (body.fault) {
    case http::BodyFault::None:
      return std::move(body.bytes);
    case http::BodyFault::StatedTooLarge:
    case http::BodyFault::TooLarge:
      break;
    case http::BodyFault::ReadFailed:
      return fail(failed + body.error);
  }
  return fail(failed + "the notice is larger than " + std::to_string(k_max_notice_bytes) +
              " bytes");
}

std::string version_report(const Request& request) {
  std::string out = std::string(k_update_program) + " " + std::string(embedded_version()) + "\n";
  auto target = target_path(request);
  if (!target) return out + "terminal: " + target.error() + "\n";
  auto version = installed_version(*target);
  out += "terminal " + platform::path_text(*target) + ": ";
  return out + (version ? *version : version.error()) + "\n";
}

/// Starts the newly installed terminal once; when it does not print its status report
/// and exit 0 in time, puts the previous executable back. The pending trial recorded by
/// the swap ends with the check: cleared when the build passes or the previous one is
/// back, kept when the rollback fails so that the next run tries again. True when the
/// new one stays.
bool check_new_build(const fs::path& target, const std::string& version) {
  auto started = check_answers_as(target, k_terminal_program);
  if (started) {
    // A record left behind only makes the next run repeat a check that passes.
    (void)clear_pending_trial(target);
    print_update_progress("v" + version +
                          " passed its start-up check: " + platform::path_text(target));
    log_event("v" + version + " passed its start-up check");
    return true;
  }
  const std::string failed =
      "The new build v" + version + " failed its start-up check (" + started.error() + ")";
  // The backup returns to the terminal's name, replacing the build that failed, and the
  // folder is flushed so that a power cut cannot bring that build back.
  if (auto restored = platform::rename_replacing(backup_path(target), target); !restored) {
    print_failure(failed + " and the previous build could not be put back: " + restored.error());
    return false;
  }
  platform::sync_directory(target.parent_path());
  // The record no longer matches the terminal's bytes, so the next run clears it anyway.
  (void)clear_pending_trial(target);
  print_failure(failed + "; the previous build is back in place: " + platform::path_text(target),
                "rolled back: " + failed);
  return false;
}

/// Brings every sibling program beside `terminal` that carries an older version than
/// `version` (or none at all) up to the terminal's bytes, with the care of the terminal's
/// own swap: a staging file checked to answer as that program, a backup, a durable rename,
/// and on Windows the move aside first, since a running program cannot be replaced in one
/// step (this one hands its own swap to the new build instead). Siblings that are not there
/// stay away. False when one could not be brought up; its failure has been printed.
bool bring_siblings_up(const fs::path& terminal, std::string_view version) {
  // Which siblings are behind, each read and let go before the terminal is read, so that
  // no more than one build is held in memory at a time.
  std::vector<std::pair<std::string_view, fs::path>> behind;
  bool all_current = true;
  for (std::string_view program : k_sibling_programs) {
    const fs::path sibling = terminal.parent_path() / executable_file_name(program);
    // A sibling's own swap may have been cut short too.
    if (auto repaired = repair_interrupted_swap(sibling); !repaired) {
      print_failure(repaired.error());
      all_current = false;
      continue;
    }
    std::error_code ec;
    if (!fs::exists(sibling, ec)) continue;
    auto bytes = read_small_file(sibling, MAX_UPDATE_BYTES);
    const std::optional<std::string> carried = bytes ? find_embedded_version(*bytes) : std::nullopt;
    if (carried && !is_newer_version(*carried, version)) continue;
    behind.emplace_back(program, sibling);
  }
  if (behind.empty()) return all_current;
  const auto bytes = read_small_file(terminal, MAX_UPDATE_BYTES);
  if (!bytes) {
    print_failure("Cannot read the terminal at " + platform::path_text(terminal) + ": " +
                  bytes.error());
    return false;
  }
  const std::string digest = sha256_hex(*bytes);
  for (const auto& [program, sibling] : behind) {
    SwapTarget target;
    target.executable = sibling;
#ifdef _WIN32
    target.move_aside_first = true;
#endif
    // A build that does not answer as this program (one that holds the terminal alone)
    // leaves it as it is.
    target.check_staged = [name = program](const fs::path& staged) -> Result<void> {
      if (auto answered = check_answers_as(staged, name); !answered) {
        return fail("The new build does not answer as " + std::string(name) + " (" +
                    answered.error() + "); it stays as it was");
      }
      return {};
    };
#ifdef _WIN32
    // The update program that runs now cannot be replaced in one step, and its name must
    // never be missing: the new build takes its place once this run has ended.
    if (const auto own = platform::current_executable_path();
        own && platform::same_file(*own, sibling)) {
      if (auto handed = hand_over_swap(*bytes, digest, target, {std::string(k_finish_swap)});
          !handed) {
        print_failure("Failed to bring " + platform::path_text(sibling) + " up to v" +
                      std::string(version) + ": " + handed.error());
        all_current = false;
      }
      continue;
    }
#endif
    if (auto swapped = apply_binary_swap_to(*bytes, digest, target); !swapped) {
      print_failure("Failed to bring " + platform::path_text(sibling) + " up to v" +
                    std::string(version) + ": " + swapped.error());
      all_current = false;
    } else {
      log_event("brought " + platform::path_text(sibling.filename()) + " up to v" +
                std::string(version));
    }
  }
  return all_current;
}

/// Finishes what a killed or powered-off earlier run left, under the install lock and
/// before anything else: an interrupted swap is repaired and a pending start-up trial is
/// repeated (the build that fails it rolled back). False when the run stops here; its
/// failure has been printed.
bool settle_earlier_install(const fs::path& target) {
  auto repaired = repair_interrupted_swap(target);
  if (!repaired) {
    print_failure(repaired.error());
    return false;
  }
  if (*repaired == SwapRepair::Restored) {
    print_update_progress(
        "An interrupted install had left no terminal; the previous build is back "
        "in place: " +
        platform::path_text(target));
    log_event("repaired an interrupted install: the previous build is back in place");
  } else if (*repaired == SwapRepair::Completed) {
    log_event("repaired an interrupted install: the new build it had put in place stays");
  }
  auto trial = read_pending_trial(target);
  if (!trial) {
    print_failure(trial.error());
    return false;
  }
  if (!*trial) return true;
  const auto bytes = read_small_file(target, MAX_UPDATE_BYTES);
  if (bytes && !(*trial)->digest.empty() && sha256_hex(*bytes) == (*trial)->digest) {
    print_update_progress("Repeating the start-up check of v" + (*trial)->version +
                          ", which an earlier run did not finish");
    log_event("repeated the start-up check of v" + (*trial)->version +
              ", which an earlier run did not finish");
    return check_new_build(target, (*trial)->version);
  }
  // The build on trial never took the terminal's name, or its rollback had already put the
  // previous build back: there is nothing left to check.
  if (auto cleared = clear_pending_trial(target); !cleared) {
    print_failure(cleared.error());
    return false;
  }
  return true;
}

/// Shows the version now installed in the installer's uninstall entry (Windows), when the
/// entry is that of the terminal's folder. A failure here leaves the update in place.
void record_update(const fs::path& target) {
  auto version = installed_version(target);
  if (!version) return;
  if (auto recorded = record_installed_version(target.parent_path(), *version); !recorded) {
    print_failure("v" + *version +
                  " is installed, but its uninstall entry still shows the "
                  "previous version: " +
                  recorded.error());
  }
}

#ifdef _WIN32
/// The second half of the update program's own swap, run by the new build that a run
/// handed it to: it takes the update program's name once that run has ended.
int finish_own_swap(std::string_view predecessor) {
  auto own = platform::current_executable_path();
  if (!own) {
    print_failure("Cannot find this program's own folder: " + own.error());
    return 1;
  }
  const fs::path program = own->parent_path() / executable_file_name(k_update_program);
  if (auto finished = finish_handed_over_swap(program, predecessor); !finished) {
    print_failure("Failed to bring " + platform::path_text(program) + " up to v" +
                  std::string(embedded_version()) + ": " + finished.error());
    return 1;
  }
  return 0;
}

/// Adds the folder to the user's PATH or removes it, for the installer and uninstaller.
int edit_user_path(const std::pair<std::string_view, std::string>& edit) {
  const bool add = edit.first == "--add-to-path";
  auto changed = add ? add_to_user_path(edit.second) : remove_from_user_path(edit.second);
  if (!changed) {
    platform::write_stderr("Cannot change the user's PATH: " + changed.error() + "\n");
    return 1;
  }
  const bool did = *changed == PathChange::Changed;
  platform::write_stdout(
      add ? (did ? "Added to the user's PATH: " : "Already on the user's PATH: ")
          : (did ? "Removed from the user's PATH: " : "Not on the user's PATH: "));
  platform::write_stdout(edit.second + "\n");
  return 0;
}
#endif

int run_check(const Request& request, const UpdateProgramSettings& settings) {
  auto target = target_path(request);
  if (!target) {
    print_failure(target.error());
    return 1;
  }
  auto lock = lock_install(*target);
  if (!lock) {
    print_failure("Update not started: " + lock.error());
    return 1;
  }
  if (!settle_earlier_install(*target)) return 1;
  auto current = installed_version(*target);
  if (!current) {
    print_failure(current.error());
    return 1;
  }
  run_record().terminal_version = *current;
  // Programs left behind by an earlier run (or by an installer of an older version) are
  // healed before anything new is looked for; one that cannot be healed does not stop the
  // run, since a newer build may be what heals it.
  const bool siblings_healed = bring_siblings_up(*target, *current);
  // Programs that an install set aside while they ran go once they have ended.
  remove_set_aside_programs(target->parent_path());

  UpdateSettings update_settings;
  update_settings.current_version = *current;
  update_settings.verify_key_hex = settings.verify_key_hex;
  update_settings.download_client.ca_file = request.ca_file;
  update_settings.executable_path = *target;
  update_settings.start_up_trial = true;
  // A new build that does not start never takes the terminal's name.
  update_settings.check_staged = [](const fs::path& staged) -> Result<void> {
    if (auto started = check_answers_as(staged, k_terminal_program); !started) {
      return fail("The new build failed its start-up check (" + started.error() +
                  "); the terminal was not changed");
    }
    return {};
  };
  const std::shared_ptr<UpdateContext> context = create_update_context(std::move(update_settings));

  auto notice_text = request.notice_file
                         ? read_small_file(*request.notice_file, k_max_notice_bytes)
                         : fetch_notice(context->download_client, *request.notice_url);
  if (!notice_text) {
    print_failure(request.notice_file
                      ? "Cannot read the update notice " +
                            platform::path_text(*request.notice_file) + ": " + notice_text.error()
                      : notice_text.error());
    return 1;
  }
  auto notice = parse_update_notice(*notice_text);
  if (!notice) {
    print_failure("The update notice cannot be used: " + notice.error());
    return 1;
  }
  run_record().offered = notice->version_available;
  if (!is_newer_version(*current, notice->version_available)) {
    print_update_progress("Installed version v" + *current + " is current (offered: v" +
                          notice->version_available + ")");
    log_event("current");
    return siblings_healed ? 0 : 1;
  }
  // A staged release waits for this counter's turn, unless a person chose to install: by
  // hand with --ignore-rollout, or offline from files carried to the shop.
  if (!request.ignore_rollout && !request.notice_file) {
    auto admitted = rollout_admits(*target, notice->version_available, notice->rollout_percent);
    if (!admitted) {
      print_failure(admitted.error());
      return 1;
    }
    if (!*admitted) {
      print_update_progress(rollout_wait_message(*notice));
      log_event("held back: rolled out to " + std::to_string(notice->rollout_percent) +
                " % of counters, this counter's turn has not come");
      return siblings_healed ? 0 : 1;
    }
  }

  accept_update_notice(*context, *notice);
  std::string failure;
  if (!install_update(*context, *notice, request.payload_file, &failure)) {
    log_event("failed: " + failure);
    return 1;
  }
  log_event("installed v" + notice->version_available);
  if (!check_new_build(*target, notice->version_available)) return 1;
  record_update(*target);
  return bring_siblings_up(*target, notice->version_available) ? 0 : 1;
}

/// One run of the program, its output written; returns the exit status.
int update_program_body(std::span<const std::string_view> words,
                        const UpdateProgramSettings& settings) {
  if (auto answered = answer_script_query(words)) return *answered;
#ifdef _WIN32
  if (words.size() == 3 && words[1] == k_finish_swap) return finish_own_swap(words[2]);
#endif
  auto parsed = parse_request(words, settings.default_notice_url);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) return platform::end_with(*exit);
  const Request& request = std::get<Request>(parsed);
  if (request.version) {
    platform::write_stdout(version_report(request));
    return 0;
  }
#ifdef _WIN32
  if (request.path_edit) return edit_user_path(*request.path_edit);
#endif
  const auto started = std::chrono::system_clock::now();
  UpdateRunRecord& record = run_record();
  record.program_version = std::string(embedded_version());
  record.notice_source = request.notice_file ? platform::path_text(*request.notice_file)
                                             : request.notice_url.value_or(std::string());
  const int status = run_check(request, settings);
  // The log goes beside the terminal; it changes nothing of the check's outcome.
  if (auto target = target_path(request)) {
    if (auto logged = append_update_log(target->parent_path(), update_log_line(record, started));
        !logged) {
      print_update_failure("Warning: " + logged.error());
    }
  }
  return status;
}

}  // namespace

int update_program_main(std::span<const std::string_view> words,
                        const UpdateProgramSettings& settings) {
  return platform::finish_output(update_program_body(words, settings));
}

int run_update_program(int argc, char** argv) {
  platform::prepare_console();
  const std::vector<std::string> arguments = platform::command_line_words(argc, argv);
  const std::vector<std::string_view> words(arguments.begin(), arguments.end());
  return update_program_main(words, {std::string(UPDATE_VERIFY_KEY_HEX), POS_UPDATE_NOTICE_URL});
}

}  // namespace pos

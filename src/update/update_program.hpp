#pragma once

#include <span>
#include <string>
#include <string_view>

// The update program: one update check of the terminal executable beside it, in the
// foreground. It reads the update notice (from the vendor's update service, or from a
// file for shops without a network), compares the offered version with the one the
// terminal's executable carries, installs a newer build through the self-updater, starts
// it once to see that it runs, and puts the previous build back when it does not.

namespace pos {

/// What the update program is built with.
struct UpdateProgramSettings {
  /// The Ed25519 public key (64 hexadecimal characters) that update signatures must verify
  /// against.
  std::string verify_key_hex;
  /// Where notices are fetched when no --notice-url or --notice-file is given; empty: no
  /// default.
  std::string default_notice_url;
};

/// The update program's entry: prepares the console, reads the command line and runs
/// update_program_main with the key and notice address the build was made with. Returns
/// the exit status.
int run_update_program(int argc, char** argv);

/// Runs the update program on the command-line `words` (the program path first) and
/// returns its exit status: 0 installed or already current, 1 a failure (its line on
/// standard error), 2 a usage error.
int update_program_main(std::span<const std::string_view> words,
                        const UpdateProgramSettings& settings);

}  // namespace pos

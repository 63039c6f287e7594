#pragma once

#include <optional>
#include <span>
#include <string_view>

// The questions that the release scripts ask the built update program, so that a release
// follows the rules of the programs that will install it instead of a copy of them: how
// two versions compare, and whether updates may be fetched from an address. They stand
// alone on the command line and are left off the help screen: they are for the scripts,
// not for a shop.
//   zenthoria-pos-update --compare-versions A B   prints "newer" when B is newer than A,
//                                                 "older" when A is newer than B, else "same"
//   zenthoria-pos-update --check-url URL          exits 0 when updates may be fetched from URL

namespace pos {

/// When the command-line `words` (the program path first) ask one of the scripts'
/// questions, answers it and returns the exit status: 0 with the answer; 1 with "Error: the
/// version '{version}' has a number beyond 64 bits, which no update compares" for a
/// version that compares with none, or "Error: Insecure download URL rejected. OTA updates
/// must be downloaded over HTTPS: {url}" for an address the update program refuses; 2 for
/// a question asked with other words. Nothing when `words` ask no such question.
std::optional<int> answer_script_query(std::span<const std::string_view> words);

}  // namespace pos

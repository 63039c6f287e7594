#pragma once

namespace pos {

/// The entry point of the terminal: runs one job for the command line and returns the
/// process's exit status (0, 1, 2 or 101).
int run(int argc, char** argv);

}  // namespace pos

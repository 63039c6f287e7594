#pragma once

#include "main/jobs.hpp"

namespace pos {

/// Ends a job: writes the error line of a failed job ("Error: {message}") or the failure
/// text of a failed check to standard error, and returns the exit status (0, 1 or 101).
int finish_job(const JobOutcome& outcome);

/// The entry point of the terminal: runs one job for the command line and returns the
/// process's exit status (0, 1, 2 or 101).
int run(int argc, char** argv);

}  // namespace pos

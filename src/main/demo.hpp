#pragma once

#include <string>

#include "lib/store.hpp"
#include "main/jobs.hpp"

namespace pos {

/// The five-step self-test a person can watch: terminal status, barcode check and
/// lookup, a checkout with its 80 mm receipt, a FIFO valuation and a three-way match,
/// with fixed inputs against `store`, appending its lines to `out`. An operation's
/// error fails the job; a failed check stops it with the check's failure text.
JobOutcome run_demo(StoreState& store, std::string& out);

}  // namespace pos

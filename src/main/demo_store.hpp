#pragma once

#include "lib/store.hpp"

namespace pos {

/// The store every run starts from: terminal "TERM-DELHI-HQ" of "Kestravon Zenthoria
/// Mart", three demonstration products, and for each product one seed lot of 100 units
/// in "WH-MAIN-01", registered before the product enters the catalog. Reads the clock
/// once per product for the lot's time; cannot fail.
StoreState build_demo_store();

}  // namespace pos

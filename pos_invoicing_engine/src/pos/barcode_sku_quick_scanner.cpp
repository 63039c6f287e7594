#include "pos/barcode_sku_quick_scanner.hpp"

#pragma once
// Placeholder: barcode validation lands with the sales engines.

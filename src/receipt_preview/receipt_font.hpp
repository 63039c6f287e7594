#pragma once

#include <array>
#include <cstdint>

// The printer's standard font: 12 x 24 dots, one glyph for each byte a printer receives,
// as its default code page (437) shows it. The table is made at build time from the
// Terminus bitmap font by scripts/receipt-font.

namespace pos {

inline constexpr int k_glyph_width = 12;
inline constexpr int k_glyph_height = 24;

/// One glyph: 24 rows from the top, each 12 dots with the leftmost in bit 11.
using Glyph = std::array<std::uint16_t, k_glyph_height>;

/// The glyph of every byte; control bytes (below 0x20, and 0x7F) have empty glyphs.
extern const std::array<Glyph, 256> k_receipt_font;

}  // namespace pos

#pragma once

#include <string_view>

#include "common/result.hpp"
#include "lib/receipt_compiler.hpp"
#include "receipt_preview/bitmap.hpp"

// A thermal receipt printer on paper: interprets an ESC/POS stream and returns the paper
// as it would come out, so that a fault of the receipt compiler shows in the picture.

namespace pos {

/// Printable dots across the paper: 576 for 80 mm (48 columns of 12 dots), 384 for 58 mm.
constexpr int paper_dots(PaperWidth paper) { return receipt_columns(paper) * 12; }

/// The paper that `stream` prints on `paper`, from its top to its cut (or to the last
/// line printed when there is no cut), in the printer's standard 12 x 24 font with code
/// page 437. Understands initialisation (ESC @), justification (ESC a), emphasis (ESC E),
/// character size (GS !), line feed, print and feed n lines (ESC d) or n dots (ESC J),
/// and the cut (GS V); a line wider than the paper wraps, lines are 30 dots apart (more
/// when a line holds taller characters), and characters of one line share its baseline.
/// Fails with "Unknown ESC/POS command at byte {offset}: {hex}", "Incomplete ESC/POS
/// command at byte {offset}", or "The receipt is longer than {n} dots" for a stream that
/// would feed more paper than any receipt needs.
Result<Bitmap> render_escpos(std::string_view stream, PaperWidth paper);

}  // namespace pos

#include "receipt_preview/escpos_render.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "receipt_preview/receipt_font.hpp"

namespace pos {
namespace {

// Dots from one line's top to the next at the printer's default spacing (1/6 inch at
// 8 dots a millimetre, rounded): a line of taller characters takes their height instead.
constexpr int k_line_spacing = 30;

// No receipt feeds this much paper (over 3 m); a stream that would is refused.
constexpr int k_max_height = 30000;

constexpr char k_esc = '\x1B';
constexpr char k_gs = '\x1D';
constexpr char k_lf = '\n';

enum class Justify { Left, Centre, Right };

// How the characters that follow are printed.
struct Modes {
  Justify justify = Justify::Left;
  int width_scale = 1;   // GS ! high nibble + 1
  int height_scale = 1;  // GS ! low nibble + 1
  bool emphasised = false;
};

// A character waiting in the line buffer with the modes it was received under.
struct Placed {
  unsigned char byte;
  int x;  // from the start of the line
  int width_scale;
  int height_scale;
  bool emphasised;
};

std::string hex_byte(unsigned char byte) {
  constexpr char k_digits[] = "0123456789ABCDEF";
  return {k_digits[byte >> 4], k_digits[byte & 0x0F]};
}

class Printer {
 public:
  explicit Printer(int dots) { m_paper.width = dots; }

  Result<Bitmap> run(std::string_view stream) {
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t start = at;
      const auto byte = static_cast<unsigned char>(stream[at++]);
      // The operand bytes of a command, or the failure for a stream that stops short.
      const auto operand = [&](std::size_t count) -> Result<std::string_view> {
        if (stream.size() - at < count) {
          return fail("Incomplete ESC/POS command at byte " + std::to_string(start));
        }
        at += count;
        return stream.substr(at - count, count);
      };
      const auto unknown = [&](std::size_t length) {
        std::string text;
        for (std::size_t i = start; i < std::min(start + length, stream.size()); ++i) {
          if (!text.empty()) text += ' ';
          text += hex_byte(static_cast<unsigned char>(stream[i]));
        }
        return fail("Unknown ESC/POS command at byte " + std::to_string(start) + ": " + text);
      };

      Result<void> done;
      if (byte == static_cast<unsigned char>(k_lf)) {
        done = print_line(0);
      } else if (byte == static_cast<unsigned char>(k_esc) ||
                 byte == static_cast<unsigned char>(k_gs)) {
        auto code = operand(1);
        if (!code) return fail(code.error());
        const char command = (*code)[0];
        if (byte == static_cast<unsigned char>(k_esc) && command == '@') {
          m_line.clear();
          m_modes = Modes{};
          continue;
        }
        auto value = operand(1);
        if (!value) return fail(value.error());
        const auto n = static_cast<unsigned char>((*value)[0]);
        if (byte == static_cast<unsigned char>(k_esc)) {
          switch (command) {
            case 'a':
              // 0-2 or their digits "0"-"2".
              if (n % 48 > 2 || n > 50 || (n > 2 && n < 48)) return unknown(3);
              m_modes.justify = static_cast<Justify>(n % 48);
              continue;
            case 'E':
              m_modes.emphasised = (n & 1) != 0;
              continue;
            case 'd':
              done = print_line(std::max(0, n - 1) * k_line_spacing);
              break;
            case 'J':
              done = print_line(0, n);
              break;
            default:
              return unknown(3);
          }
        } else {
          switch (command) {
            case '!':
              if ((n & 0x88) != 0) return unknown(3);
              m_modes.width_scale = (n >> 4) + 1;
              m_modes.height_scale = (n & 0x0F) + 1;
              continue;
            case 'V':
              if (n == 0 || n == 1 || n == 48 || n == 49) {
                done = cut(0);
              } else if (n == 65 || n == 66) {
                auto feed = operand(1);
                if (!feed) return fail(feed.error());
                done = cut(static_cast<unsigned char>((*feed)[0]));
              } else {
                return unknown(3);
              }
              break;
            default:
              return unknown(3);
          }
        }
      } else if (byte < 0x20 || byte == 0x7F) {
        return unknown(1);
      } else {
        done = place(byte);
      }
      if (!done) return fail(done.error());
    }
    // Whatever is still in the buffer has not been printed: a printer prints a line
    // only when it ends. The paper ends at the last cut, or after the last line.
    m_paper.grow_to(m_y);
    return std::move(m_paper);
  }

 private:
  // Adds one character to the line buffer; a character that does not fit ends the line.
  Result<void> place(unsigned char byte) {
    const int width = k_glyph_width * m_modes.width_scale;
    if (!m_line.empty() && m_line_width + width > m_paper.width) {
      if (auto printed = print_line(0); !printed) return printed;
    }
    if (m_line.empty()) m_line_justify = m_modes.justify;
    m_line.push_back(
        {byte, m_line_width, m_modes.width_scale, m_modes.height_scale, m_modes.emphasised});
    m_line_width += width;
    return {};
  }

  // Prints the line buffer and moves the paper on by the line (at least the line
  // spacing), then `extra_dots` more; with `feed_dots` set, by exactly that many dots.
  Result<void> print_line(int extra_dots, int feed_dots = -1) {
    if (m_cut_to_mark) mark_cut();
    int tallest = 0;
    for (const Placed& c : m_line) tallest = std::max(tallest, k_glyph_height * c.height_scale);
    const int advance =
        (feed_dots >= 0 ? std::max(feed_dots, tallest) : std::max(k_line_spacing, tallest)) +
        extra_dots;
    if (m_y + advance > k_max_height) {
      return fail("The receipt is longer than " + std::to_string(k_max_height) + " dots");
    }
    m_paper.grow_to(m_y + advance);
    const int free = std::max(0, m_paper.width - m_line_width);
    const int offset = m_line_justify == Justify::Centre  ? free / 2
                       : m_line_justify == Justify::Right ? free
                                                          : 0;
    for (const Placed& c : m_line)
      draw(c, offset + c.x, m_y + tallest - k_glyph_height * c.height_scale);
    m_line.clear();
    m_line_width = 0;
    m_y += advance;
    return {};
  }

  // One character with its top left corner at (`left`, `top`). An emphasised one is
  // struck twice, the second time one of its dots to the right: the printer enlarges
  // the emphasised character, so that its strokes are twice as wide at every size (a
  // shift of one dot would leave the strokes of a double-width character barely wider).
  void draw(const Placed& c, int left, int top) {
    const Glyph& glyph = k_receipt_font[c.byte];
    const int strikes = c.emphasised ? 2 : 1;
    for (int row = 0; row < k_glyph_height * c.height_scale; ++row) {
      const std::uint16_t bits = glyph[static_cast<std::size_t>(row / c.height_scale)];
      if (bits == 0) continue;
      for (int column = 0; column < k_glyph_width * c.width_scale; ++column) {
        if (((bits >> (k_glyph_width - 1 - column / c.width_scale)) & 1) == 0) continue;
        for (int strike = 0; strike < strikes; ++strike) {
          const int x = left + column + strike * c.width_scale;
          if (x >= 0 && x < m_paper.width) m_paper.set(x, top + row);
        }
      }
    }
  }

  // Prints what waits, feeds `feed_dots` and cuts: the paper ends here. Anything printed
  // after it starts a new receipt below a dashed line that marks the cut.
  Result<void> cut(int feed_dots) {
    if (!m_line.empty()) {
      if (auto printed = print_line(0); !printed) return printed;
    }
    if (m_y + feed_dots > k_max_height) {
      return fail("The receipt is longer than " + std::to_string(k_max_height) + " dots");
    }
    m_y += feed_dots;
    m_paper.grow_to(m_y);
    m_cut_to_mark = m_y > 0;
    return {};
  }

  // The dashed line of the last cut, across the last row above it.
  void mark_cut() {
    m_cut_to_mark = false;
    for (int x = 0; x < m_paper.width; ++x) {
      if (x % 8 < 4) m_paper.set(x, m_y - 1);
    }
  }

  Bitmap m_paper;
  Modes m_modes;
  std::vector<Placed> m_line;
  int m_line_width = 0;
  Justify m_line_justify = Justify::Left;
  int m_y = 0;                 // the top of the next line
  bool m_cut_to_mark = false;  // a cut happened, and nothing came out after it yet
};

}  // namespace

Result<Bitmap> render_escpos(std::string_view stream, PaperWidth paper) {
  return Printer(paper_dots(paper)).run(stream);
}

}  // namespace pos

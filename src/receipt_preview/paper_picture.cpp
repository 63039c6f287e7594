#include "receipt_preview/paper_picture.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "receipt_preview/escpos_render.hpp"

namespace pos {
namespace {

// The torn end is a zigzag of teeth this many dots wide (3 mm), its slopes at 45 degrees,
// each tooth reaching k_tooth_depth dots below the cut. Both paper widths are a whole
// number of teeth wide, so that the zigzag is the same at either side.
constexpr int k_tooth_width = 24;
constexpr int k_tooth_depth = k_tooth_width / 2 - 1;
static_assert((paper_dots(PaperWidth::Mm58) + 2 * k_paper_margin) % k_tooth_width == 0 &&
                  (paper_dots(PaperWidth::Mm80) + 2 * k_paper_margin) % k_tooth_width == 0,
              "a whole number of teeth across either paper");

// The shadow: the paper's shape moved this many dots right and down.
constexpr int k_shadow_offset = 3;

static_assert(k_shadow_offset < k_picture_border, "the shadow fits in the border");

// How far the paper reaches below the cut `u` dots from its left side: 0 in each notch,
// k_tooth_depth at each tip.
int tooth(int u) {
  const int t = u % k_tooth_width;
  return std::min(t, k_tooth_width - 1 - t);
}

// A shape made of columns that start on one row and each end on a row of their own: the
// paper, its outline and its shadow. `bottom` holds the row below each column's end;
// above `shortest` the shape is a plain band, and it ends above `longest`.
struct Columns {
  int left = 0;
  int top = 0;
  std::vector<int> bottom;
  int shortest = 0;
  int longest = 0;

  Columns(int left_column, int top_row, std::vector<int> bottoms)
      : left(left_column), top(top_row), bottom(std::move(bottoms)) {
    const auto [low, high] = std::minmax_element(bottom.begin(), bottom.end());
    shortest = low == bottom.end() ? top : *low;
    longest = high == bottom.end() ? top : *high;
  }
};

// A byte of four dots of `tone`.
std::uint8_t four_dots(Tone tone) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(tone) * 0x55u);
}

// Gives the dots of row `y` from `from` up to `to` the tone `tone`, whole bytes at once.
void fill_run(Picture& picture, int y, int from, int to, Tone tone) {
  while (from < to && from % 4 != 0) picture.set(from++, y, tone);
  while (to > from && to % 4 != 0) picture.set(--to, y, tone);
  if (from == to) return;
  std::uint8_t* row = picture.dots.data() +
                      static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.stride());
  std::memset(row + from / 4, four_dots(tone), static_cast<std::size_t>((to - from) / 4));
}

// Gives the dots of `shape` in row `y` the tone `tone`, a run of columns at a time.
void fill_row(Picture& picture, const Columns& shape, int y, Tone tone) {
  const int width = static_cast<int>(shape.bottom.size());
  if (y < shape.top || y >= shape.longest) return;
  if (y < shape.shortest) {
    fill_run(picture, y, shape.left, shape.left + width, tone);
    return;
  }
  const auto reaches = [&](int i) { return y < shape.bottom[static_cast<std::size_t>(i)]; };
  for (int i = 0; i < width;) {
    if (!reaches(i)) {
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < width && reaches(end)) ++end;
    fill_run(picture, y, shape.left + i, shape.left + end, tone);
    i = end;
  }
}

// Eight printed dots (a byte of a bitmap) as sixteen bits of the picture: ink where a
// bit is set, paper elsewhere.
constexpr std::array<std::uint16_t, 256> k_printed_byte = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned dots = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      const Tone tone = ((byte >> (7 - bit)) & 1) != 0 ? Tone::Ink : Tone::Paper;
      dots |= static_cast<unsigned>(tone) << (14 - 2 * bit);
    }
    table[byte] = static_cast<std::uint16_t>(dots);
  }
  return table;
}();

}  // namespace

Picture paper_picture(const Bitmap& printed) {
  constexpr int ink_left = k_picture_border + k_paper_margin;
  const int paper_width = printed.width + 2 * k_paper_margin;
  const int cut = ink_left + printed.height;  // the row below the printed paper

  std::vector<int> paper_bottom;
  paper_bottom.reserve(static_cast<std::size_t>(paper_width));
  for (int u = 0; u < paper_width; ++u) paper_bottom.push_back(cut + tooth(u));
  const Columns paper(k_picture_border, k_picture_border, paper_bottom);

  // The outline: the paper grown by one dot all round, diagonally too, so that it is
  // unbroken along the slopes of the teeth.
  std::vector<int> outline_bottom;
  for (int u = -1; u <= paper_width; ++u) {
    int lowest = 0;
    for (int v = std::max(0, u - 1); v <= std::min(paper_width - 1, u + 1); ++v) {
      lowest = std::max(lowest, paper_bottom[static_cast<std::size_t>(v)]);
    }
    outline_bottom.push_back(lowest + 1);
  }
  const Columns outline(paper.left - 1, paper.top - 1, std::move(outline_bottom));
  for (int& bottom : paper_bottom) bottom += k_shadow_offset;
  const Columns shadow(paper.left + k_shadow_offset, paper.top + k_shadow_offset,
                       std::move(paper_bottom));

  Picture picture;
  picture.width = paper_width + 2 * k_picture_border;
  picture.height = cut + k_tooth_depth + k_picture_border;
  const auto stride = static_cast<std::size_t>(picture.stride());
  picture.dots.assign(stride * static_cast<std::size_t>(picture.height),
                      four_dots(Tone::Background));
  // Row by row, the shadow under the outline under the paper. Where all three are plain
  // bands the rows are all the same: the first of them is copied.
  const int bands_from = std::max({shadow.top, outline.top, paper.top});
  const int bands_to = std::min({shadow.shortest, outline.shortest, paper.shortest});
  for (int y = 0; y < picture.height; ++y) {
    std::uint8_t* row = picture.dots.data() + static_cast<std::size_t>(y) * stride;
    if (y > bands_from && y < bands_to) {
      std::memcpy(row, picture.dots.data() + static_cast<std::size_t>(bands_from) * stride, stride);
      continue;
    }
    fill_row(picture, shadow, y, Tone::Edge);
    fill_row(picture, outline, y, Tone::Edge);
    fill_row(picture, paper, y, Tone::Paper);
  }

  // The printed dots, eight at a time: each printed row starts on a byte of the picture.
  // Most of a receipt is blank paper already. The spare bits at the end of a printed row
  // are clear, so they leave paper in the margin.
  static_assert(ink_left % 4 == 0, "printed rows start on a byte of the picture");
  const auto ink_stride = static_cast<std::size_t>(printed.stride());
  for (int y = 0; y < printed.height; ++y) {
    const std::uint8_t* ink = printed.ink.data() + static_cast<std::size_t>(y) * ink_stride;
    std::uint8_t* row =
        picture.dots.data() + static_cast<std::size_t>(ink_left + y) * stride + ink_left / 4;
    for (std::size_t i = 0; i < ink_stride; ++i) {
      if (ink[i] == 0) continue;
      const std::uint16_t dots = k_printed_byte[ink[i]];
      row[2 * i] = static_cast<std::uint8_t>(dots >> 8);
      row[2 * i + 1] = static_cast<std::uint8_t>(dots & 0xFF);
    }
  }
  return picture;
}

}  // namespace pos

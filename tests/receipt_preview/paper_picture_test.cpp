#include "receipt_preview/paper_picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace pos {
namespace {

// The printed dots of a case: `width` x `height`, inked where `inked` says.
Bitmap printed(int width, int height, bool (*inked)(int x, int y)) {
  Bitmap paper;
  paper.width = width;
  paper.grow_to(height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (inked(x, y)) paper.set(x, y);
    }
  }
  return paper;
}

TEST(PaperPictureTest, PrintedDotsOnPaperWithAnEdgeAndATornEnd) {
  const struct {
    const char* name;
    Bitmap printed;
  } cases[] = {
      {"nothing printed", printed(384, 0, [](int, int) { return false; })},
      {"a blank 58 mm receipt", printed(384, 100, [](int, int) { return false; })},
      {"ink in the corners",
       printed(384, 60, [](int x, int y) { return (x == 0 || x == 383) && (y == 0 || y == 59); })},
      {"ink everywhere on 80 mm", printed(576, 40, [](int, int) { return true; })},
      {"a pattern", printed(576, 90, [](int x, int y) { return (x * 5 + y * 3) % 7 == 0; })},
  };
  const int ink_left = k_picture_border + k_paper_margin;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bitmap& ink = c.printed;
    const Picture picture = paper_picture(ink);
    const int paper_width = ink.width + 2 * k_paper_margin;
    const int paper_right = k_picture_border + paper_width;  // the first column beside it
    const int cut = ink_left + ink.height;
    ASSERT_EQ(picture.width, paper_right + k_picture_border);
    ASSERT_GT(picture.height, cut + 1);
    ASSERT_EQ(picture.dots.size(), static_cast<std::size_t>(picture.stride() * picture.height));

    // The printed dots where they were, moved as a whole, and no ink anywhere else.
    int misplaced = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const bool in_print = x >= ink_left && x < ink_left + ink.width && y >= ink_left && y < cut;
        const bool expected = in_print && ink.at(x - ink_left, y - ink_left);
        if ((picture.at(x, y) == Tone::Ink) != expected) ++misplaced;
      }
    }
    EXPECT_EQ(misplaced, 0);

    // Paper from the top margin down to the cut, beside the print too.
    for (int y = k_picture_border; y < cut; ++y) {
      for (int x = k_picture_border; x < paper_right; ++x) {
        ASSERT_NE(picture.at(x, y), Tone::Background) << x << ", " << y;
        ASSERT_NE(picture.at(x, y), Tone::Edge) << x << ", " << y;
      }
    }
    // Around the paper its edge: one dot at the left and the top, wider at the right
    // (below its top corner), where the shadow falls; and nothing at the picture's own
    // border.
    for (int y = k_picture_border; y < cut; ++y) {
      EXPECT_EQ(picture.at(k_picture_border - 2, y), Tone::Background) << y;
      EXPECT_EQ(picture.at(k_picture_border - 1, y), Tone::Edge) << y;
      EXPECT_EQ(picture.at(paper_right, y), Tone::Edge) << y;
      if (y >= 2 * k_picture_border) {
        EXPECT_EQ(picture.at(paper_right + 1, y), Tone::Edge) << y;
      }
      EXPECT_EQ(picture.at(picture.width - 1, y), Tone::Background) << y;
    }
    for (int x = k_picture_border; x < paper_right; ++x) {
      EXPECT_EQ(picture.at(x, 0), Tone::Background) << x;
      EXPECT_EQ(picture.at(x, k_picture_border - 1), Tone::Edge) << x;
      EXPECT_EQ(picture.at(x, picture.height - 1), Tone::Background) << x;
    }

    // The torn end: each column of paper goes on a little below the cut and ends on the
    // edge, in teeth all along: no straight stretch, and slopes that leave no gap in the
    // edge.
    std::vector<int> depths;
    for (int x = k_picture_border; x < paper_right; ++x) {
      int y = cut;
      while (picture.at(x, y) == Tone::Paper) ++y;
      EXPECT_EQ(picture.at(x, y), Tone::Edge) << x;
      depths.push_back(y - cut);
    }
    const auto [shallowest, deepest] = std::minmax_element(depths.begin(), depths.end());
    EXPECT_EQ(*shallowest, 0);
    EXPECT_GE(*deepest, 4);
    EXPECT_LE(*deepest, k_paper_margin);
    int run = 1;
    for (std::size_t i = 1; i < depths.size(); ++i) {
      EXPECT_LE(std::abs(depths[i] - depths[i - 1]), 1) << i;
      run = depths[i] == depths[i - 1] ? run + 1 : 1;
      EXPECT_LE(run, 2) << i;
    }
    // The same at both sides.
    EXPECT_EQ(depths.front(), depths.back());
  }
}

}  // namespace
}  // namespace pos

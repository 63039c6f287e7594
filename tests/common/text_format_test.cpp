#include "common/text_format.hpp"

#include <gtest/gtest.h>

TEST(TextFormatTest, Placeholder) { EXPECT_EQ(pos::format_general(2.5), "2.5"); }

#include <gtest/gtest.h>

#include "Core/GP_SmartLayout.h"

using qx_gpgpu::GP_nearSquareLayout;
using qx_gpgpu::GP_SmartLayout;

struct LayoutCase {
    int width, height, slices, columns, rows;
};

class SmartLayoutNearSquare : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SmartLayoutNearSquare, PicksTheSquarestGrid)
{
    const LayoutCase c = GetParam();
    const GP_SmartLayout layout = GP_nearSquareLayout(c.width, c.height, c.slices * 4);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_EQ(layout.rows, c.rows);
    EXPECT_EQ(layout.slices, c.slices);
    EXPECT_EQ(layout.channels, c.slices * 4);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmartLayoutNearSquare,
    ::testing::Values(LayoutCase{10, 10, 1, 1, 1}, LayoutCase{10, 10, 2, 2, 1}, LayoutCase{10, 10, 3, 2, 2},
                      LayoutCase{10, 10, 4, 2, 2}, LayoutCase{10, 10, 5, 3, 2}, LayoutCase{10, 10, 6, 3, 2},
                      LayoutCase{10, 10, 7, 4, 2}, LayoutCase{10, 10, 8, 3, 3}, LayoutCase{10, 10, 9, 3, 3},
                      LayoutCase{10, 10, 10, 3, 4}, LayoutCase{10, 10, 12, 4, 3}, LayoutCase{10, 10, 14, 4, 4},
                      LayoutCase{10, 10, 16, 4, 4}, LayoutCase{10, 10, 24, 5, 5}, LayoutCase{10, 10, 32, 5, 7},
                      LayoutCase{640, 360, 8, 2, 4}, LayoutCase{640, 360, 16, 3, 6}));

TEST(SmartLayout, SmallAndEmptyChannelCounts)
{
    for (int c = 1; c <= 4; ++c)
        EXPECT_EQ(GP_nearSquareLayout(10, 10, c), (GP_SmartLayout{1, 1, 1, c}));
    EXPECT_EQ(GP_nearSquareLayout(10, 10, 0), (GP_SmartLayout{1, 1, 0, 0}));
    EXPECT_EQ(GP_nearSquareLayout(10, 10, 13), (GP_SmartLayout{2, 2, 4, 13}));
    EXPECT_EQ(qx_gpgpu::GP_fixedGridLayout(3, 9), (GP_SmartLayout{3, 3, 3, 9}));
    EXPECT_EQ(qx_gpgpu::GP_singleCellLayout(6), (GP_SmartLayout{1, 1, 2, 6}));
}

#include "engine/object_tracking/GradientMatchImage.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

// A level of an unchanged size keeps its layers and contents; a level of a new size gets new
// zero-filled layers that no copy shares; levels beyond the list are dropped.
TEST(GradientMatchImage, ResizingRenewsOnlyLevelsOfANewSize) {
    GradientMatchImage image({{8, 6}, {4, 3}});
    ASSERT_EQ(image.levels.size(), 2u);
    for (const GradientMatchImage::LevelData& level : image.levels) {
        EXPECT_EQ(level.gradientX.width, level.width());
        EXPECT_EQ(level.squaredMagnitude.height, level.height());
        EXPECT_EQ(level.strength.colorSpace, FrameColorSpace::Grey);
    }
    EXPECT_EQ(image.levels[1].width(), 4);
    EXPECT_EQ(image.levels[1].height(), 3);
    *image.levels[0].strength.ptr(2, 1) = 5.0f;
    *image.levels[1].squaredMagnitude.ptr(1, 1) = 9;

    const GradientMatchImage copy = image;
    EXPECT_TRUE(copy.levels[0].strength.sharesPixelsWith(image.levels[0].strength));

    image.resize({{8, 6}, {4, 4}, {2, 2}});
    ASSERT_EQ(image.levels.size(), 3u);
    EXPECT_EQ(*image.levels[0].strength.ptr(2, 1), 5.0f) << "same size: kept";
    EXPECT_TRUE(copy.levels[0].strength.sharesPixelsWith(image.levels[0].strength));
    EXPECT_EQ(image.levels[1].height(), 4);
    EXPECT_EQ(*image.levels[1].squaredMagnitude.ptr(1, 1), 0) << "new size: zero-filled";
    EXPECT_FALSE(copy.levels[1].squaredMagnitude.sharesPixelsWith(image.levels[1].squaredMagnitude));
    EXPECT_EQ(*copy.levels[1].squaredMagnitude.ptr(1, 1), 9) << "the copy keeps the old layer";
    EXPECT_EQ(image.levels[2].width(), 2);

    image.resize({{-3, 6}});
    ASSERT_EQ(image.levels.size(), 1u);
    EXPECT_EQ(image.levels[0].width(), 0) << "negative sizes count as 0";
    EXPECT_EQ(image.levels[0].height(), 6);
    EXPECT_TRUE(GradientMatchImage().levels.empty());
}

}  // namespace
}  // namespace keldra

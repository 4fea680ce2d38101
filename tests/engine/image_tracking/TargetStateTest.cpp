#include "engine/image_tracking/TargetState.h"

#include <gtest/gtest.h>

#include <array>

namespace keldra {
namespace {

TEST(TargetState, DefaultsAreZeroExceptTheStatedOnes) {
    const TargetState state;
    const std::array<float, 16> zero{};
    EXPECT_EQ(state.poseMatrix, zero);
    EXPECT_EQ(state.externalPoseMatrix, zero);
    EXPECT_EQ(state.projectionMatrix, zero);
    EXPECT_FALSE(state.isTracked);
    EXPECT_FALSE(state.isValid);
    EXPECT_EQ(state.trackerNumber, 0);
    EXPECT_EQ(state.depthScale, 1.0f);
    EXPECT_EQ(state.extendedTrackingQuality, -1);

    // The properties start as a default TargetProperties, whose defaults (size, physical height
    // -1, circumferences 1.0, zero extents) are tested with that record; two of them stand for
    // the rest here.
    EXPECT_EQ(state.targetProperties.width, -1);
    EXPECT_EQ(state.targetProperties.topCircumference, 1.0);
}

TEST(TargetState, ACopyHoldsEveryFieldWithItsOwnNameAndBytes) {
    TargetState original;
    for (int i = 0; i < 16; ++i) {
        original.poseMatrix[i] = static_cast<float>(i) + 0.5f;
        original.externalPoseMatrix[i] = static_cast<float>(i) - 20.0f;
        original.projectionMatrix[i] = static_cast<float>(i) * 3.0f;
    }
    original.isTracked = true;
    original.isValid = true;
    original.trackerNumber = 17;
    original.depthScale = 2.5f;
    original.extendedTrackingQuality = 1;
    TargetProperties& p = original.targetProperties;
    p.width = 640;
    p.height = 480;
    p.extended = true;
    p.colorInvariant = true;
    p.physicalHeight = 210;
    p.name = "a target name too long for the string's own small buffer";
    p.imageBytes = {0xff, 0xd8, 0x00, 0x7f};
    p.extents = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    p.targetType = 1;
    p.baseCircumference = 0.75;
    p.topCircumference = 0.5;

    const TargetState copy = original;
    EXPECT_EQ(copy.poseMatrix, original.poseMatrix);
    EXPECT_EQ(copy.externalPoseMatrix, original.externalPoseMatrix);
    EXPECT_EQ(copy.projectionMatrix, original.projectionMatrix);
    EXPECT_TRUE(copy.isTracked);
    EXPECT_TRUE(copy.isValid);
    EXPECT_EQ(copy.trackerNumber, 17);
    EXPECT_EQ(copy.depthScale, 2.5f);
    EXPECT_EQ(copy.extendedTrackingQuality, 1);
    const TargetProperties& c = copy.targetProperties;
    EXPECT_EQ(c.width, 640);
    EXPECT_EQ(c.height, 480);
    EXPECT_TRUE(c.extended);
    EXPECT_TRUE(c.colorInvariant);
    EXPECT_EQ(c.physicalHeight, 210);
    EXPECT_EQ(c.name, p.name);
    EXPECT_EQ(c.imageBytes, p.imageBytes);
    EXPECT_EQ(c.extents, p.extents);
    EXPECT_EQ(c.targetType, 1);
    EXPECT_EQ(c.baseCircumference, 0.75);
    EXPECT_EQ(c.topCircumference, 0.5);

    // The copy's name and bytes are its own: changing the original's leaves them.
    EXPECT_NE(c.name.data(), p.name.data());
    EXPECT_NE(c.imageBytes.data(), p.imageBytes.data());
    p.name[0] = 'X';
    p.imageBytes[0] = 0;
    EXPECT_EQ(c.name[0], 'a');
    EXPECT_EQ(c.imageBytes[0], 0xff);
}

}  // namespace
}  // namespace keldra

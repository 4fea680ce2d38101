// The small values of the rendering layer: feature flags, rendering parameters and their facade,
// the Metal rendering context.
#include "platform/ios/camera/textures/frames/FeatureFlags.h"
#include "platform/ios/camera/textures/frames/MetalRenderingContext.h"
#include "platform/ios/camera/textures/frames/RenderingParameters.h"

#include <gtest/gtest.h>

namespace ovrix::sdk {
namespace {

// Casts raw bits to FeatureFlags, so a case can name any set, including sets that no enumerator
// spells out.
FeatureFlags flags(unsigned bits) {
    return static_cast<FeatureFlags>(bits);
}

TEST(FeatureFlags, IsFeatureInAsksForEveryBitOfTheFeatures) {
    struct Case {
        unsigned set, features;
        bool in;
    };
    // IsFeatureIn holds only when every bit of features is in set. An empty features value is in
    // any set, as the cases {0, 0} and {15, 0} show, while {1, 1|2} fails because it lacks bit 2.
    for (const Case& c : {Case{1 | 4, 4, true}, Case{1, 1 | 2, false}, Case{0, 0, true}, Case{15, 0, true},
                          Case{1 | 2 | 8, 2 | 8, true}, Case{8, 4, false}, Case{0, 1, false}}) {
        EXPECT_EQ(IsFeatureIn(flags(c.set), flags(c.features)), c.in) << c.set << " holds " << c.features;
    }
    EXPECT_TRUE(IsFeatureIn(FeatureFlags::ImageTracking | FeatureFlags::InstantTracking, FeatureFlags::InstantTracking));
}

TEST(FeatureFlags, CompoundAssignmentsChangeAndReturnTheLeftSide) {
    FeatureFlags set = FeatureFlags::ImageTracking;
    // Checked by address: the compound operators return the left operand itself.
    FeatureFlags& afterOr = (set |= FeatureFlags::Geo);
    EXPECT_EQ(&afterOr, &set);
    EXPECT_EQ(set, flags(1 | 8));
    // Masking 1|8 with 8|4 keeps only bit 8, and that result must equal Geo.
    FeatureFlags& afterAnd = (set &= flags(8 | 4));
    EXPECT_EQ(&afterAnd, &set);
    EXPECT_EQ(set, FeatureFlags::Geo);
    EXPECT_EQ(FeatureFlags::ObjectTracking & FeatureFlags::Geo, flags(0));
}

TEST(RenderingParameters, StartWithoutAnApiAtThirtyFramesAndShowTheInternalValues) {
    universal_sdk::RenderingParametersInternal internal;
    // The facade reads through to the internal object. Changes made to that object after the
    // facade is built show in the facade's getters.
    const RenderingParameters parameters(internal);
    EXPECT_EQ(parameters.getActiveRenderingAPI(), RenderingAPI::None);
    EXPECT_EQ(parameters.getPreferredFramesPerSecond(), 30U);
    internal.setActiveRenderingAPI(RenderingAPI::Metal);
    internal.setPreferredFramesPerSecond(60);
    EXPECT_EQ(parameters.getActiveRenderingAPI(), RenderingAPI::Metal);
    EXPECT_EQ(parameters.getPreferredFramesPerSecond(), 60U);
}

TEST(MetalRenderingContext, HasNoEncoderBeforeTheFirstFrameAndTakesEachFramesOwn) {
    const std::shared_ptr<MTLDevice> device = MTLCreateSystemDefaultDevice();
    ASSERT_NE(device, nullptr);
    const std::shared_ptr<MTLCommandQueue> queue = device->newCommandQueue();
    MetalRenderingContext context(device, queue, MTLPixelFormatBGRA8Unorm);
    EXPECT_EQ(context.getDevice(), device);
    EXPECT_EQ(context.getCommandQueue(), queue);
    EXPECT_EQ(context.getPixelFormat(), MTLPixelFormatBGRA8Unorm);
    EXPECT_EQ(context.getRenderCommandEncoder(), nullptr);
    struct FrameEncoder : MTLRenderCommandEncoder {};
    const auto first = std::make_shared<FrameEncoder>();
    const auto second = std::make_shared<FrameEncoder>();
    // Setting the second encoder drops the context's hold on the first, which leaves the test's
    // pointer as the only owner, with a use count of 1.
    context.setRenderCommandEncoder(first);
    context.setRenderCommandEncoder(second);
    EXPECT_EQ(context.getRenderCommandEncoder(), second);
    EXPECT_EQ(first.use_count(), 1) << "the previous frame's encoder is let go";
}

}  // namespace
}  // namespace ovrix::sdk

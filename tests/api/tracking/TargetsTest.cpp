/*
 * Tests for the tracking API wrappers: matrix ownership in OXTarget and its subclasses, and how
 * OXImageTarget mirrors a fake SDK image target. The image-target tests wrap a FakeImageTarget
 * from the fixture and then change the fake's fields. They check whether each answer is read live
 * from the fake or from values the wrapper recorded when it was detached. Copies are checked for
 * their own matrix buffers but a shared delegate and SDK link. The remaining tests walk small
 * input-to-output tables for OXTypeConverter and the NSArray-to-set conversion.
 */
#include "api/tracking/NSArray_CppSetConversion.h"
#include "api/tracking/OXImageTarget.h"
#include "api/tracking/OXImageTargetDelegate.h"
#include "api/tracking/OXObjectTarget.h"
#include "api/tracking/OXTarget.h"
#include "api/tracking/OXTypeConverter.h"
#include "platform/compat/foundation/NSNumber.h"
#include "tests/api/tracking/support/TrackingFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ovrix::api::test {
namespace {

using ovrix::sdk::PlaneFilter;
using ovrix::sdk::TrackerEfficiencyMode;

// Fills 16 consecutive values starting at first; matrixOf(1) gives 1 through 16. Matrices built
// from different starts therefore differ as vectors, so the tests can tell which one a target
// holds.
std::vector<float> matrixOf(float first) {
    std::vector<float> values(16);
    for (int i = 0; i < 16; ++i) {
        values[i] = first + static_cast<float>(i);
    }
    return values;
}

// Each matrix is created only by its own setter. A later set writes into the same buffer, so a
// pointer taken earlier stays valid and sees the new values, while a null argument is ignored.
TEST(OXTarget, AMatrixIsNullUntilSetAndASecondSetReusesTheBuffer) {
    OXTarget target;
    EXPECT_EQ(target.projection(), nullptr);
    EXPECT_EQ(target.modelView(), nullptr);
    EXPECT_EQ(target.modelViewProjection(), nullptr);

    const std::vector<float> first = matrixOf(1);
    const std::vector<float> second = matrixOf(100);
    target.setModelView(first.data());
    const float* kept = target.modelView();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(matrixValues(kept), first);
    EXPECT_EQ(target.projection(), nullptr) << "only the matrix given is made";

    target.setModelView(second.data());
    EXPECT_EQ(target.modelView(), kept) << "the second set reuses the first buffer";
    EXPECT_EQ(matrixValues(kept), second) << "the pointer taken before shows the new values";
    target.setModelView(nullptr);
    EXPECT_EQ(matrixValues(target.modelView()), second) << "NULL changes nothing";
}

// projection is changed after construction, so a match with matrixOf(1) proves the constructor
// copied the values instead of keeping the caller's pointer.
TEST(OXTarget, InitialiserCopiesEachGivenMatrix) {
    std::vector<float> projection = matrixOf(1);
    const std::vector<float> modelView = matrixOf(20);
    OXTarget target(projection.data(), modelView.data(), nullptr);
    projection[0] = -5;
    EXPECT_EQ(matrixValues(target.projection()), matrixOf(1)) << "a copy, not the caller's buffer";
    EXPECT_EQ(matrixValues(target.modelView()), modelView);
    EXPECT_EQ(target.modelViewProjection(), nullptr);
}

// copy() returns shared_ptr<OXTarget>, so the dynamic_pointer_cast below checks that the copy
// keeps its dynamic subclass and subclass fields, not just the base matrices.
TEST(OXTarget, CopyHasItsOwnMatricesAndKeepsTheClass) {
    const std::vector<float> projection = matrixOf(1);
    const std::vector<float> modelView = matrixOf(20);
    const std::vector<float> later = matrixOf(300);

    OXTarget plain(projection.data(), nullptr, nullptr);
    const std::shared_ptr<OXTarget> plainCopy = plain.copy();
    EXPECT_EQ(matrixValues(plainCopy->projection()), projection);
    // Different addresses show the copy allocated its own buffer, which the later setProjection on
    // the original then confirms by leaving the copy's values alone.
    EXPECT_NE(plainCopy->projection(), plain.projection());
    EXPECT_EQ(plainCopy->modelView(), nullptr) << "an absent matrix stays absent";
    plain.setProjection(later.data());
    EXPECT_EQ(matrixValues(plainCopy->projection()), projection) << "the copy does not follow the original";

    // Arguments are the name, the x, y and z scales, then the projection, model-view and
    // model-view-projection matrices, matching the accessors checked below.
    OXObjectTarget object("chair", 1.5, 2.5, 3.5, projection.data(), modelView.data(), nullptr);
    const auto objectCopy = std::dynamic_pointer_cast<OXObjectTarget>(object.copy());
    ASSERT_NE(objectCopy, nullptr) << "the copy is of the receiver's class";
    EXPECT_EQ(objectCopy->name(), "chair");
    EXPECT_EQ(objectCopy->xScale(), 1.5);
    EXPECT_EQ(objectCopy->yScale(), 2.5);
    EXPECT_EQ(objectCopy->zScale(), 3.5);
    EXPECT_EQ(matrixValues(objectCopy->modelView()), modelView);
    EXPECT_EQ(objectCopy->modelViewProjection(), nullptr);
}

// Records every distance-change call it receives. The selector is registered only when announces
// is true, so the dispatch test can tell an announcing delegate from a silent one of the same
// class.
class RecordingImageTargetDelegate : public OXImageTargetDelegate {
public:
    explicit RecordingImageTargetDelegate(bool announces) {
        if (announces) {
            addSelector("didRecognizeDistanceChange:betweenImageTarget:andImageTarget:");
        }
    }
    void didRecognizeDistanceChange(NSInteger distance, std::shared_ptr<OXImageTarget> first,
                                    std::shared_ptr<OXImageTarget> second) override {
        messages.push_back({distance, std::move(first), std::move(second)});
    }
    // One recorded call: the distance and both image targets exactly as passed in.
    struct Message {
        NSInteger distance;
        std::shared_ptr<OXImageTarget> first;
        std::shared_ptr<OXImageTarget> second;
    };
    std::vector<Message> messages;
};

// Fixture with two fakes. core has a scale, a height, a distance, both areas and a distance of 333
// keyed by the name "other"; other has an empty distance table.
class OXImageTargetTest : public testing::Test {
protected:
    OXImageTargetTest() {
        core.scale = {2.0f, 0.5f};
        core.physicalHeight = 120;
        core.distance = 450;
        core.cameraArea = {1, 2, 30, 40};
        core.screenArea = {5, 6, 70, 80};
        other.distances = {};
        core.distances = {{"other", 333}};
    }

    // The name argument "ignored" never shows up in name(). The projection vector dies when make
    // returns, so later checks on projection() only pass because the wrapper copied it.
    std::shared_ptr<OXImageTarget> make(FakeImageTarget& target) {
        const std::vector<float> projection = matrixOf(1);
        return std::make_shared<OXImageTarget>("ignored", &target, projection.data(), nullptr, nullptr);
    }

    // The name and id here make up the description "Image target 'poster-7'" and are what the
    // equality test compares.
    FakeImageTarget core{"poster", 7};
    FakeImageTarget other{"other", 8};
};

TEST_F(OXImageTargetTest, ReadsTheSdkTargetLive) {
    const auto target = make(core);
    EXPECT_EQ(target->name(), "poster") << "the name comes from the SDK's target, not the argument";
    EXPECT_EQ(target->uniqueId(), 7);
    EXPECT_EQ(target->xScale(), 2.0);
    EXPECT_EQ(target->yScale(), 0.5);
    EXPECT_EQ(target->physicalTargetHeight(), 120);
    // Changing the fake after the wrapper was built and reading 460 shows the distance is fetched
    // on every call, not cached.
    core.distance = 460;
    EXPECT_EQ(target->distanceToTarget(), 460);
    EXPECT_EQ(target->distanceTo(make(other)), 333);
    // A null peer has no SDK target to ask, so the answer is -1.
    EXPECT_EQ(target->distanceTo(nullptr), -1);
    const CGRect camera = target->targetAreaInCameraFrame();
    EXPECT_EQ(camera.origin.x, 1);
    EXPECT_EQ(camera.origin.y, 2);
    EXPECT_EQ(camera.size.width, 30);
    EXPECT_EQ(camera.size.height, 40);
    EXPECT_EQ(target->description(), "Image target 'poster-7'");
}

// Sizes are truncated toward zero before reaching the fake: 640.9 becomes 640 and 1080.7 becomes
// 1080. Any NaN, infinity or magnitude too large such as 1e300 or -1e12 yields CGRectZero without
// a call.
TEST_F(OXImageTargetTest, ScreenAreaTruncatesSizesAndRefusesNonFiniteOrHugeOnes) {
    const auto target = make(core);
    const CGRect area = target->targetAreaInScreenSpaceWithCameraFrameSize(CGSizeMake(640.9, 480.2),
                                                                         CGSizeMake(1080.7, 1920.0), 90.0);
    EXPECT_EQ(area.origin.x, 5);
    EXPECT_EQ(area.size.height, 80);
    EXPECT_EQ(core.lastCameraFrameSize.width, 640);
    EXPECT_EQ(core.lastCameraFrameSize.height, 480);
    EXPECT_EQ(core.lastSurfaceSize.width, 1080);
    EXPECT_EQ(core.lastAngle, 90.0f);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        CGSize camera;
        CGSize surface;
        double angle;
    } refused[] = {
        {CGSizeMake(nan, 480), CGSizeMake(100, 100), 0},  {CGSizeMake(640, 480), CGSizeMake(inf, 100), 0},
        {CGSizeMake(640, 480), CGSizeMake(100, 1e300), 0}, {CGSizeMake(640, -1e12), CGSizeMake(100, 100), 0},
        {CGSizeMake(640, 480), CGSizeMake(100, 100), nan},
    };
    // The counter is read after the valid query, so any refused case that reached the fake would
    // raise it above this snapshot.
    const int queries = core.screenAreaQueries;
    for (const auto& c : refused) {
        const CGRect zero = target->targetAreaInScreenSpaceWithCameraFrameSize(c.camera, c.surface, c.angle);
        EXPECT_TRUE(CGRectEqualToRect(zero, CGRectZero));
    }
    EXPECT_EQ(core.screenAreaQueries, queries) << "nothing undefined reaches the SDK's target";
}

// twin is a separate fake with the same name and id, so equality and hash follow those values
// rather than the fake's address.
TEST_F(OXImageTargetTest, TwoObjectsOfOneSdkTargetAreEqualWithOneHash) {
    FakeImageTarget twin("poster", 7);
    const auto a = make(core);
    const auto b = make(twin);
    const auto c = make(other);
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(c.get()));
    // Even an object target whose name equals the image target's description stays unequal,
    // because the kind of target is checked first.
    OXObjectTarget object("Image target 'poster-7'", 1, 1, 1, nullptr, nullptr, nullptr);
    EXPECT_FALSE(a->isEqual(&object)) << "only image targets compare";
    EXPECT_FALSE(a->isEqual(nullptr));
}

// The copy holds the same delegate and the same SDK link as the original, but its own matrix
// buffers.
TEST_F(OXImageTargetTest, CopySharesDelegateLinkAndDistanceWithMatrices) {
    const auto target = make(core);
    auto delegate = std::make_shared<RecordingImageTargetDelegate>(true);
    target->setDelegate(delegate);
    const std::vector<float> modelView = matrixOf(50);
    target->setModelView(modelView.data());
    target->setDistanceToTarget(99);

    const auto copy = std::dynamic_pointer_cast<OXImageTarget>(target->copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->delegate().lock(), delegate);
    EXPECT_EQ(matrixValues(copy->projection()), matrixOf(1));
    EXPECT_EQ(matrixValues(copy->modelView()), modelView);
    EXPECT_NE(copy->modelView(), target->modelView());
    EXPECT_TRUE(copy->isEqual(target.get()));
    core.distance = 10;
    EXPECT_EQ(copy->distanceToTarget(), 10) << "the copy reads the same SDK target";

    // Detaching the original also detaches the copy, which then reports the 99 pushed through
    // setDistanceToTarget instead of the fake's 10.
    target->detachUnderlyingImageTarget();
    EXPECT_EQ(copy->distanceToTarget(), 99) << "the copy detaches with the original and keeps the pushed distance";
}

// Detaching records the values the fake holds at that moment. Every later mutation of the fake
// must stay invisible, and no screen-area query may reach it.
TEST_F(OXImageTargetTest, DetachedTargetAnswersWhatItRecordedAndNeverReadsTheSdkTarget) {
    const auto target = make(core);
    const auto peer = make(other);
    target->setDistanceToTarget(321);
    target->detachUnderlyingImageTarget();
    // A target the tracker has destroyed answers nonsense from now on.
    core.name = "gone";
    core.uniqueId = -1;
    core.scale = {-1, -1};
    core.distance = -7;
    EXPECT_EQ(target->name(), "poster");
    EXPECT_EQ(target->uniqueId(), 7);
    EXPECT_EQ(target->xScale(), 2.0);
    EXPECT_EQ(target->yScale(), 0.5);
    EXPECT_EQ(target->physicalTargetHeight(), 120);
    EXPECT_EQ(target->distanceToTarget(), 321);
    // Distances between targets need a live SDK target on the calling side, so -1 is returned
    // whichever side is detached.
    EXPECT_EQ(target->distanceTo(peer), -1);
    EXPECT_EQ(peer->distanceTo(target), -1);
    EXPECT_TRUE(CGRectEqualToRect(target->targetAreaInCameraFrame(), CGRectZero));
    EXPECT_TRUE(CGRectEqualToRect(
        target->targetAreaInScreenSpaceWithCameraFrameSize(CGSizeMake(640, 480), CGSizeMake(640, 480), 0), CGRectZero));
    EXPECT_EQ(core.screenAreaQueries, 0);
    EXPECT_EQ(target->description(), "Image target 'poster-7'");
}

// A call is delivered only when a delegate is set, still alive and has registered the selector;
// each other case is dropped silently.
TEST_F(OXImageTargetTest, DistanceChangeReachesOnlyADelegateThatAnnouncedIt) {
    const auto target = make(core);
    const auto peer = make(other);
    auto announcing = std::make_shared<RecordingImageTargetDelegate>(true);
    auto silent = std::make_shared<RecordingImageTargetDelegate>(false);

    target->recognizedDistanceChange(10, peer);  // no delegate: dropped
    target->setDelegate(silent);
    target->recognizedDistanceChange(20, peer);
    EXPECT_TRUE(silent->messages.empty());
    target->setDelegate(announcing);
    target->recognizedDistanceChange(30, peer);
    ASSERT_EQ(announcing->messages.size(), 1u);
    EXPECT_EQ(announcing->messages[0].distance, 30);
    // The receiver is passed as the first target and the peer as the second.
    EXPECT_EQ(announcing->messages[0].first, target);
    EXPECT_EQ(announcing->messages[0].second, peer);

    // announcing is the only strong reference here, so reset destroys the delegate; the test
    // passes if the next call neither crashes nor delivers.
    announcing.reset();
    target->recognizedDistanceChange(40, peer);  // the weak delegate is gone: nothing happens
}

// 0 maps to HighAccuracy, while the nonzero inputs 1 and 5 both map to EnergySaving.
TEST(OXTypeConverter, EfficiencyModeTable) {
    const struct {
        NSUInteger from;
        TrackerEfficiencyMode to;
    } cases[] = {{0, TrackerEfficiencyMode::HighAccuracy},
                 {1, TrackerEfficiencyMode::EnergySaving},
                 {5, TrackerEfficiencyMode::EnergySaving}};
    for (const auto& c : cases) {
        EXPECT_EQ(OXTypeConverter::convertTrackerEfficiencyMode(c.from), c.to) << c.from;
    }
}

// Traced cases: 1|2 and 4 each give 3, 8|16 gives 12 and 32 gives 15. 64 gives 0 alone and adds
// nothing to 1, since 1|64 still gives 1.
TEST(OXTypeConverter, PlaneFilterTable) {
    const struct {
        NSUInteger from;
        int to;
    } cases[] = {{0, 0}, {1 | 2, 3}, {4, 3}, {8 | 16, 12}, {32, 15}, {64, 0}, {1 | 64, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(OXTypeConverter::convertPlaneFilter(c.from)), c.to) << c.from;
    }
}

// Types 0 to 3 pass through unchanged, and the out-of-range values 7 and -1 both become 0.
TEST(OXTypeConverter, PlaneTypeAndExtent) {
    const struct {
        int from;
        NSUInteger to;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 0}, {-1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(OXTypeConverter::convertPlaneType(c.from), c.to) << c.from;
    }
    // The extent conversion copies min and max unchanged, negative values included.
    const OXExtent extent = OXTypeConverter::convertExtent({-1.5f, 2.25f});
    EXPECT_EQ(extent.min, -1.5f);
    EXPECT_EQ(extent.max, 2.25f);
}

// The duplicate "b" is kept once, the NSNumber is skipped, and an empty array gives an empty set.
TEST(NSArrayCppSetConversion, KeepsStringsOnceEachAndSkipsTheRest) {
    EXPECT_EQ(NSArray_CppSetConversion::toCppStringSet(NSArray{std::string("b"), std::string("a"), std::string("b"),
                                                                 NSNumber(42)}),
              (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(NSArray_CppSetConversion::toCppStringSet(NSArray()).empty());
}

}  // namespace
}  // namespace ovrix::api::test

/*
 * Tests RecognizedTargetsBucketInternal, which gathers one tick of tracker output. Each call to
 * getTargetUpdateContext empties the bucket and returns a context. The context's evaluate calls
 * append the trackers' targets in call order and drop null entries, and the last view matrix
 * replaces any earlier one. TrackerOutput owns the fake targets the bucket points into, so it must
 * outlive every read. Readers receive their own copies of the lists, and a reader on another
 * thread only ever sees whole lists.
 */
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"

#include "tests/sdk/tracking/FakeTargets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using namespace ovrix::sdk::test;
using ovrix::sdk::Matrix4;

// Compares all 16 elements with a default-constructed Matrix4, which these tests treat as the
// identity.
bool isIdentity(const Matrix4& matrix) {
    const Matrix4 identity;
    for (int i = 0; i < 16; ++i) {
        if (matrix[i] != identity[i]) return false;
    }
    return true;
}

// Builds the expected pointer vector in list order, converting each element's address to the
// interface type the bucket returns.
template <typename Interface, typename Target>
std::vector<Interface*> pointersTo(std::list<Target>& targets) {
    std::vector<Interface*> pointers;
    for (Target& target : targets) pointers.push_back(&target);
    return pointers;
}

// One tick's worth of tracker output, owned as the trackers own it.
struct TrackerOutput {
    // std::list keeps element addresses stable, so the pointers the bucket stores stay valid while
    // the output lives.
    std::list<FakeImageTarget> imageTargetsA{FakeImageTarget(1), FakeImageTarget(2)};
    std::list<FakeImageTarget> imageTargetsB{FakeImageTarget(3)};
    std::list<FakeObjectTarget> objectTargets{FakeObjectTarget(4)};
    FakeInstantTarget instantTarget{5};
    FakeInitializationPose pose{6};
    FakePlane planeA{7};
    FakePlane planeB{8};
    // The null entries sit first in one list and last in the other, so dropping nulls is checked
    // at both ends.
    std::list<FakeInstantTarget*> instantTargets{nullptr, &instantTarget};
    std::list<FakeInitializationPose*> poses{&pose, nullptr};
    std::list<FakePlane*> planes{&planeA, &planeB};

    // One context serves the whole tick; fetching it is what empties the bucket, as
    // EveryTickStartsEmpty shows.
    void fill(RecognizedTargetsBucketInternal& bucket) {
        auto context = bucket.getTargetUpdateContext();
        context.evaluateImageTargets(imageTargetsA);
        context.evaluateImageTargets(imageTargetsB);
        context.evaluateObjectTargets(objectTargets);
        context.evaluateInstantTargets(instantTargets);
        context.evaluateInitializationPoses(poses);
        context.evaluatePlanes(planes);
        // The second matrix translates only along y, so after it wins element (0,3) is 0 and (1,3)
        // is 2.
        context.evaluateViewMatrix(Matrix4().translate(1, 0, 0));
        context.evaluateViewMatrix(Matrix4().translate(0, 2, 0));
    }
};

void expectEmpty(const RecognizedTargetsBucketInternal& bucket) {
    EXPECT_TRUE(bucket.getImageTargets().empty());
    EXPECT_TRUE(bucket.getObjectTargets().empty());
    EXPECT_TRUE(bucket.getInstantTargets().empty());
    EXPECT_TRUE(bucket.getInitializationPoses().empty());
    EXPECT_TRUE(bucket.getPlanes().empty());
    EXPECT_TRUE(isIdentity(bucket.getViewMatrix()));
}

TEST(RecognizedTargetsBucketInternal, StartsEmptyWithAnIdentityViewMatrix) {
    RecognizedTargetsBucketInternal bucket;
    expectEmpty(bucket);
}

TEST(RecognizedTargetsBucketInternal, ListsOneTicksTargetsInCallOrderWithoutNullEntries) {
    RecognizedTargetsBucketInternal bucket;
    TrackerOutput output;
    output.fill(bucket);

    std::vector<ovrix::sdk::ImageTarget*> images = pointersTo<ovrix::sdk::ImageTarget>(output.imageTargetsA);
    images.push_back(&output.imageTargetsB.front());
    EXPECT_EQ(bucket.getImageTargets(), images) << "the second tracker's targets follow the first's";
    EXPECT_EQ(bucket.getObjectTargets(), pointersTo<ovrix::sdk::ObjectTarget>(output.objectTargets));
    EXPECT_EQ(bucket.getInstantTargets(), std::vector<ovrix::sdk::InstantTarget*>{&output.instantTarget});
    EXPECT_EQ(bucket.getInitializationPoses(), std::vector<ovrix::sdk::InitializationPose*>{&output.pose});
    EXPECT_EQ(bucket.getPlanes(), (std::vector<ovrix::sdk::Plane*>{&output.planeA, &output.planeB}));
    EXPECT_EQ(bucket.getViewMatrix()(1, 3), 2.0f) << "the later view matrix replaces the earlier";
    EXPECT_EQ(bucket.getViewMatrix()(0, 3), 0.0f);
}

TEST(RecognizedTargetsBucketInternal, EveryTickStartsEmpty) {
    RecognizedTargetsBucketInternal bucket;
    TrackerOutput output;
    output.fill(bucket);
    // A copy taken before the next tick, used to show that clearing the bucket does not empty it.
    const auto keptByReader = bucket.getImageTargets();

    // The returned context is discarded; fetching it alone is enough to clear the previous tick.
    bucket.getTargetUpdateContext();
    expectEmpty(bucket);
    EXPECT_EQ(keptByReader.size(), 3u) << "a reader's list is its own copy";

    output.fill(bucket);
    // After a full tick, the bucket also reads empty once lockForUpdates is called;
    // unlockFromUpdates pairs with it.
    bucket.lockForUpdates();
    expectEmpty(bucket);
    bucket.unlockFromUpdates();
}

TEST(RecognizedTargetsBucketInternal, ReaderOnAnotherThreadSeesWholeTicksOnly) {
    // The update thread refills the bucket while the app's thread reads it: every list a
    // reader gets is the empty list of a tick's start or one tracker's whole contribution.
    RecognizedTargetsBucketInternal bucket;
    // Only read by both threads; the update thread evaluates the same three targets on every tick.
    std::list<FakeImageTarget> targets{FakeImageTarget(1), FakeImageTarget(2), FakeImageTarget(3)};
    std::atomic<bool> done{false};
    std::thread update([&] {
        for (int tick = 0; tick < 2000; ++tick) {
            bucket.getTargetUpdateContext().evaluateImageTargets(targets);
        }
        done = true;
    });
    size_t reads = 0;
    // Keeps reading until the update thread is done, and reads at least once even if it finished
    // first.
    while (!done.load() || reads == 0) {
        const auto seen = bucket.getImageTargets();
        // A size other than 0 or 3 would be a list read partway through a tick.
        ASSERT_TRUE(seen.empty() || seen.size() == targets.size()) << seen.size();
        for (ovrix::sdk::ImageTarget* target : seen) {
            // Each pointer must still refer to a live FakeImageTarget.
            ASSERT_NE(dynamic_cast<FakeImageTarget*>(target), nullptr);
        }
        ++reads;
    }
    // Joined before the bucket and targets captured by reference are destroyed.
    update.join();
}

}  // namespace
}  // namespace ovrix::universal_sdk

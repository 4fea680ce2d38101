/*
 * Checks how an SDTrackingPoint starts, how it links to a MapPoint's shared payload, and how it
 * guards its descriptor records, including appends from several threads. The point holds only a
 * weak link to the payload, so a map point's use count stays at one and the point turns bad once
 * every MapPoint handle to the payload is gone. createAssociatedMapPoint wraps that same payload
 * in a new MapPoint that draws the next index from the shared Indexable counter. ownDescriptor and
 * measDescriptors hand out handles that are read and written through the point's lock. The tests
 * keep each handle in its own block or expression before taking another.
 */
#include "engine/map/SDTrackingPoint.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace keldra {
namespace {

// Builds a 32-byte descriptor filled with one byte, with the level copied into the camera centre's
// z, so a record can be traced by its first byte and its level; for example, descriptorOf(7, 2)
// gives 32 sevens, centre (1, 2, 2) and level 2.
DescriptorWithWorldPos descriptorOf(unsigned char fill, int level) {
    DescriptorWithWorldPos record;
    record.descriptor.assign(32, fill);
    record.cameraCentre = TooN::makeVector(1.0f, 2.0f, static_cast<float>(level));
    record.cameraRotation = TooN::makeVector(0.0f, 0.0f, 0.5f);
    record.level = level;
    record.orientation = 45.0f;
    return record;
}

TEST(SDTrackingPoint, ANewPointStartsClear) {
    const MapPoint mapPoint;
    const SDTrackingPoint point(mapPoint);
    EXPECT_TRUE(point.measDescriptors()->empty());
    {
        // The handle lives only in this block, so the lock is released before the later reads.
        const auto own = point.ownDescriptor();
        EXPECT_TRUE(own->descriptor.empty());
        EXPECT_EQ(own->cameraCentre, TooN::makeVector(0.0f, 0.0f, 0.0f));
        EXPECT_EQ(own->cameraRotation, TooN::makeVector(0.0f, 0.0f, 0.0f));
        EXPECT_EQ(own->level, 0);
        EXPECT_EQ(own->orientation, 0.0f);
    }
    EXPECT_EQ(point.verificationPatch.width, 0);
    EXPECT_EQ(point.verificationPatch.height, 0);
    EXPECT_EQ(point.verificationPatch.colorSpace, FrameColorSpace::Grey);
    EXPECT_EQ(point.patchPose.get_rotation().get_matrix(), (TooN::Matrix<3, 3, float>(TooN::Identity)));
    EXPECT_EQ(point.patchPose.get_translation(), TooN::makeVector(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(point.patchLevel, 0);
    EXPECT_FALSE(point.usePatchViewpoint);
    EXPECT_FALSE(point.isKLTTracked);
    EXPECT_EQ(point.getScaleFactors(), TooN::makeVector(1.0f, 1.0f));
    // A fresh point counts as initialised; the manager test shows the flag can later be cleared.
    EXPECT_TRUE(point.isMapPointInitialized());
    EXPECT_FALSE(point.isMapPointBad());
    EXPECT_EQ(point.referenceCameraCentre, TooN::makeVector(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(point.referenceLevel, 0);
    EXPECT_EQ(point.normal, TooN::makeVector(0.0f, 0.0f, 0.0f));
    // The base's own initial state.
    EXPECT_EQ(point.subPixPos, TooN::makeVector(-1.0f, -1.0f));
    EXPECT_FALSE(point.found);
    // A weak link only: the map point's payload has no further owner.
    EXPECT_EQ(mapPoint.getSharedData().use_count(), 1);
}

TEST(SDTrackingPoint, TheAssociatedMapPointSharesThePayloadUnderAFreshIndex) {
    const MapPoint mapPoint;
    const SDTrackingPoint point(mapPoint);
    // Each call draws a new index from the counter; with no other MapPoint made in between, the
    // indices run on from mapPoint's: n + 1, then n + 2.
    const MapPoint associated = point.createAssociatedMapPoint();
    EXPECT_EQ(associated.getSharedData(), mapPoint.getSharedData());
    EXPECT_EQ(associated.getIndex(), mapPoint.getIndex() + 1);
    const MapPoint again = point.createAssociatedMapPoint();
    EXPECT_EQ(again.getIndex(), mapPoint.getIndex() + 2);
}

TEST(SDTrackingPoint, AGoneMapPointMakesThePointBad) {
    auto point = std::make_unique<SDTrackingPoint>(MapPoint());
    // The only handle was the temporary: the payload is gone.
    EXPECT_TRUE(point->isMapPointBad());
    // The payload's own flag plays no part.
    const MapPoint marked;
    marked->bad = true;
    // isMapPointBad depends only on whether the weak link has expired, so a live payload marked
    // bad still gives a point that is not bad.
    EXPECT_FALSE(SDTrackingPoint(marked).isMapPointBad());

    // The counter is read first: a map point created from an expired link has no payload but still
    // takes the next index.
    const std::int32_t counter = Indexable<MapPoint>::_counter.load();
    const MapPoint associated = point->createAssociatedMapPoint();
    EXPECT_FALSE(associated.hasData());
    EXPECT_EQ(associated.getIndex(), counter);
    // Made over a handle without payload: bad from the start.
    EXPECT_TRUE(SDTrackingPoint(MapPoint(nullptr)).isMapPointBad());
    point.reset();
}

TEST(SDTrackingPoint, TheOwnRecordIsReadAndWrittenThroughTheLock) {
    const MapPoint mapPoint;
    SDTrackingPoint point(mapPoint);
    SDTrackingPoint other(mapPoint);
    {
        auto own = point.ownDescriptor();
        *own = descriptorOf(7, 2);
        // Changing one byte after the copy sets the record apart from a plain descriptorOf(7, 2),
        // so the check below proves the write went through the handle.
        own->descriptor[0] = 9;
    }
    // The mapper's copy into a new point: one lock at a time.
    const DescriptorWithWorldPos copy = *point.ownDescriptor();
    *other.ownDescriptor() = copy;
    const auto read = other.ownDescriptor();
    EXPECT_EQ(read->descriptor[0], 9);
    EXPECT_EQ(read->descriptor[1], 7);
    EXPECT_EQ(read->level, 2);
    EXPECT_EQ(read->cameraCentre, TooN::makeVector(1.0f, 2.0f, 2.0f));
}

TEST(SDTrackingPoint, TheManagerRewritesTheDescriptorsAndCopiesTheInitialisedFlag) {
    const MapPoint mapPoint;
    SDTrackingPoint point(mapPoint);
    // Trace: three records (1, 0), (2, 1) and (3, 2). Setting index 0 overwrites the first.
    // keepMeasDescriptors(1) cuts the list to one. Setting index 1, equal to the count, appends,
    // which leaves two records.
    point.addMeasDescriptor(descriptorOf(1, 0));
    point.addMeasDescriptor(descriptorOf(2, 1));
    point.addMeasDescriptor(descriptorOf(3, 2));
    // Written again in place (the first), appended (at the count), cut to what was written.
    point.setMeasDescriptor(0, descriptorOf(4, 3));
    point.keepMeasDescriptors(1);
    point.setMeasDescriptor(1, descriptorOf(5, 0));
    {
        const auto descriptors = point.measDescriptors();
        ASSERT_EQ(descriptors->size(), 2u);
        EXPECT_EQ((*descriptors)[0].descriptor, descriptorOf(4, 3).descriptor);
        EXPECT_EQ((*descriptors)[0].level, 3);
        EXPECT_EQ((*descriptors)[1].descriptor, descriptorOf(5, 0).descriptor);
    }
    point.keepMeasDescriptors(0);
    EXPECT_TRUE(point.measDescriptors()->empty());
    point.setMapPointInitialized(false);
    EXPECT_FALSE(point.isMapPointInitialized());
    point.setMapPointInitialized(true);
    EXPECT_TRUE(point.isMapPointInitialized());
}

TEST(SDTrackingPoint, AppendsFromTwoThreadsBothLandWhileAReaderWalks) {
    const MapPoint mapPoint;
    auto point = std::make_shared<SDTrackingPoint>(mapPoint);
    constexpr int kEach = 2000;
    ovrix::test::runOnOwnThread([&] {
        // Writers and reader all block on the gate until it opens below, so they start together.
        ovrix::test::Gate start;
        std::vector<std::thread> writers;
        for (int t = 0; t < 2; ++t) {
            writers.emplace_back([&, t] {
                start.wait();
                for (int i = 0; i < kEach; ++i) {
                    point->addMeasDescriptor(descriptorOf(static_cast<unsigned char>(t), i % 4));
                    point->isKLTTracked = (i % 2) == 0;
                }
            });
        }
        // The point selector's walk over the list, and the mapper's copy of the flags. The reader
        // walks again each time the list has grown by a twentieth, and once after the writers
        // finished: walking on every turn of the lock made the work grow with the square of the
        // list and, under load, outlast the watchdog with nothing hung.
        std::atomic<bool> writersDone{false};
        std::thread reader([&] {
            start.wait();
            std::size_t walkedAt = 0;
            bool done = false;
            while (!done) {
                // done is read before the lock is taken, so the pass made after the writers were
                // joined walks the complete list.
                done = writersDone.load(std::memory_order_acquire);
                std::size_t torn = 0;
                {
                    const auto descriptors = point->measDescriptors();
                    // 2 * kEach / 20 is 200: the list is walked each time it has grown by 200
                    // records, plus once at the end.
                    if (done || descriptors->size() >= walkedAt + 2 * kEach / 20) {
                        for (const DescriptorWithWorldPos& record : *descriptors) {
                            // A descriptor of any length other than 32 bytes would mean a record
                            // was seen while half written.
                            torn += record.descriptor.size() == 32u ? 0 : 1;
                        }
                        walkedAt = descriptors->size();
                    }
                }
                ASSERT_EQ(torn, 0u);
                const bool tracked = point->isKLTTracked;
                (void)tracked;
                std::this_thread::yield();
            }
        });
        start.open();
        for (std::thread& writer : writers) {
            writer.join();
        }
        // This release store pairs with the reader's acquire load, so every append is visible once
        // done is seen.
        writersDone.store(true, std::memory_order_release);
        reader.join();
    });
    const auto descriptors = point->measDescriptors();
    // Two writers with 2000 appends each give 4000 records.
    ASSERT_EQ(descriptors->size(), 2u * kEach);
    int fromFirst = 0;
    for (const DescriptorWithWorldPos& record : *descriptors) {
        // Writer 0 fills its descriptors with byte 0, so exactly its 2000 records count here.
        fromFirst += record.descriptor[0] == 0 ? 1 : 0;
    }
    EXPECT_EQ(fromFirst, kEach);
}

}  // namespace
}  // namespace keldra

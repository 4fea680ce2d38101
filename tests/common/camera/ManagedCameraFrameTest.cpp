/*
 * Exercises the copy-on-request scheme of ManagedCameraFrame, which wraps a CameraFrame whose
 * pixel, depth and confidence memory belongs to a producer and is reused once delivery ends. All
 * copies of one managed frame share a state with a lock; addRequestor gives the frame, and copies
 * taken from it afterwards, a token. A deep copy of planes, depth and confidence is made at most
 * once per state, either on a token holder's first getRequestedData or in the deliverer's
 * lockForCopy, copyIfNeeded, unlockAfterCopy step, and lives while any token holder does. Release,
 * rewrap and assignment decide when a state and its buffers can serve the next frame.
 */
#include "common/camera/ManagedCameraFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::sdk {
namespace {

// The producer side: pixel, depth and confidence memory that stays valid only while the test
// says so, and a frame over it.
struct Producer {
    // Sizes fit an 8 by 4 NV21 image: 32 luma bytes and 16 chroma bytes, plus 16 depth and 4
    // confidence bytes.
    std::vector<uint8_t> luma = std::vector<uint8_t>(8 * 4);
    std::vector<uint8_t> chroma = std::vector<uint8_t>(8 * 2);
    std::vector<uint8_t> depth = std::vector<uint8_t>(16);
    std::vector<uint8_t> confidence = std::vector<uint8_t>(4);

    // Each buffer gets its own run starting at 0, 200, 100 and 50, so compared bytes show which
    // buffer they came from and that they predate overwrite.
    Producer() {
        for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(i);
        for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(200 + i);
        for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint8_t>(100 + i);
        for (size_t i = 0; i < confidence.size(); ++i) confidence[i] = static_cast<uint8_t>(50 + i);
    }

    // Planes point straight into this producer's vectors, so the producer must outlive any use of
    // the frame; timestamps 1000 + id and 2000 + id follow the id, and withConfidence false passes
    // a null confidence pointer.
    CameraFrame frame(long id, bool withConfidence = true) const {
        const std::vector<CameraFramePlane> planes{
            CameraFramePlane(luma.data(), static_cast<unsigned>(luma.size()), 1, 8),
            CameraFramePlane(chroma.data(), static_cast<unsigned>(chroma.size()), 2, 8)};
        const ColorCameraFrameMetadata color(60.0f, Size<int>{8, 4}, CameraPosition::Back, ColorSpace::YuvNv21,
                                             1000000000);
        const DepthCameraFrameMetadata depthMetadata(60.0f, Size<int>{4, 4}, static_cast<unsigned>(depth.size()),
                                                     static_cast<unsigned>(confidence.size()),
                                                     DepthDataFormat::Float32Depth, false, 1000000000);
        return CameraFrame(id, "Back Camera", 1, CameraType::WideAngle, 1000 + id, color, planes, 2000 + id,
                           depthMetadata, depth.data(), withConfidence ? confidence.data() : nullptr, Matrix4());
    }

    // What the camera does once the delivery call is over: the memory is reused.
    void overwrite() {
        // After this every byte is 0xEE, so a reader still pointing into producer memory sees that
        // fill instead of the original runs.
        std::memset(luma.data(), 0xEE, luma.size());
        std::memset(chroma.data(), 0xEE, chroma.size());
        std::memset(depth.data(), 0xEE, depth.size());
        std::memset(confidence.data(), 0xEE, confidence.size());
    }
};

// Counts the deep copies made for its shared state.
class CountingFrame : public ManagedCameraFrame {
public:
    // Keeps a reference to the test's counter, which must outlive this frame.
    CountingFrame(const CameraFrame& frame, std::atomic<int>& copies) : ManagedCameraFrame(frame), _copies(copies) {}

protected:
    // Called by the base whenever it makes a deep copy; counting it lets tests assert exactly one
    // copy, or none.
    void copyWasNeeded() override { ++_copies; }

private:
    std::atomic<int>& _copies;
};

// The deliverer's step once every consumer has returned.
void finishDelivery(ManagedCameraFrame& frame) {
    // Holding the shared lock around copyIfNeeded keeps readers on other threads from seeing a
    // half-made copy; copyIfNeeded copies only when a token exists and no copy has been made yet.
    frame.lockForCopy();
    frame.copyIfNeeded();
    frame.unlockAfterCopy();
}

// Reads getDataSize bytes from the plane start, so it expects non-null data whenever the size is
// non-zero.
std::vector<uint8_t> bytesOf(const CameraFramePlane& plane) {
    const auto* data = static_cast<const uint8_t*>(plane.getData());
    return std::vector<uint8_t>(data, data + plane.getDataSize());
}

class ManagedCameraFrameTest : public testing::Test {
protected:
    Producer producer;
    std::atomic<int> copies{0};
};

// Each push follows an addRequestor, so both kept copies hold a token on one state; the copy made
// in finishDelivery outlives the delivered frame leaving scope.
TEST_F(ManagedCameraFrameTest, TwoRequestorsDuringOneDeliveryGiveExactlyOneDeepCopy) {
    const Producer expected;
    std::vector<ManagedCameraFrame> keptByA;
    std::vector<ManagedCameraFrame> keptByB;
    {
        CountingFrame delivered(producer.frame(3), copies);
        delivered.addRequestor();
        keptByA.push_back(delivered);
        delivered.addRequestor();
        keptByB.push_back(delivered);
        finishDelivery(delivered);
    }
    // Overwriting after delivery is over: matching bytes below prove the kept data is a deep copy,
    // not a view of producer memory.
    producer.overwrite();

    EXPECT_EQ(copies, 1);
    const std::vector<CameraFramePlane>& a = keptByA[0].getRequestedData();
    const std::vector<CameraFramePlane>& b = keptByB[0].getRequestedData();
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a[i].getData(), b[i].getData()) << "both consumers read one copy";
        EXPECT_EQ(a[i].getPixelStride(), i == 0 ? 1 : 2);
        EXPECT_EQ(a[i].getRowStride(), 8);
    }
    EXPECT_EQ(bytesOf(a[0]), expected.luma);
    EXPECT_EQ(bytesOf(a[1]), expected.chroma);
    // Depth and confidence are compared over the producer's byte sizes, which the copy must match.
    EXPECT_EQ(0, std::memcmp(keptByA[0].getRequestedDepthData(), expected.depth.data(), expected.depth.size()));
    EXPECT_EQ(0, std::memcmp(keptByB[0].getRequestedConfidenceDepthData(), expected.confidence.data(),
                             expected.confidence.size()));
    EXPECT_EQ(keptByA[0].getRequestedDepthData(), keptByB[0].getRequestedDepthData());
    EXPECT_EQ(copies, 1) << "reading the copy makes no further copy";
}

// A copy taken without any addRequestor holds no token, so finishDelivery makes nothing and
// reading gives empty data instead of copying on demand.
TEST_F(ManagedCameraFrameTest, NoRequestorMeansNoCopy) {
    CountingFrame delivered(producer.frame(1), copies);
    ManagedCameraFrame lookedAt = delivered;
    finishDelivery(delivered);

    EXPECT_EQ(copies, 0);
    EXPECT_TRUE(delivered.getRequestedData().empty());
    EXPECT_TRUE(lookedAt.getRequestedData().empty());
    EXPECT_EQ(lookedAt.getRequestedDepthData(), nullptr);
    EXPECT_EQ(copies, 0);
}

// addRequestor also gives the delivered frame its own token, so reading its requested data copies
// at once; finishDelivery then finds the copy, the count stays 1 and the kept copy sees the same
// buffer.
TEST_F(ManagedCameraFrameTest, RequestedDataReadDuringDeliveryIsCopiedOnceOnly) {
    CountingFrame delivered(producer.frame(1), copies);
    delivered.addRequestor();
    ManagedCameraFrame kept = delivered;
    const void* firstCopy = delivered.getRequestedData().at(0).getData();
    EXPECT_EQ(copies, 1);
    EXPECT_NE(firstCopy, producer.luma.data());

    finishDelivery(delivered);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(kept.getRequestedData().at(0).getData(), firstCopy);
}

TEST_F(ManagedCameraFrameTest, OnlyCopiesMadeAfterAddRequestorHoldTheToken) {
    ManagedCameraFrame early;
    {
        CountingFrame delivered(producer.frame(5), copies);
        // Assigned before addRequestor, so it shares the state but holds no token.
        early = delivered;
        delivered.addRequestor();
        ManagedCameraFrame late = delivered;
        finishDelivery(delivered);
        EXPECT_EQ(copies, 1);
        EXPECT_FALSE(early.getRequestedData().empty()) << "the copy is shared while a token lives";
    }
    // The last token holders are gone: the copy is freed and reads as empty.
    EXPECT_TRUE(early.getRequestedData().empty());
    EXPECT_EQ(early.getRequestedDepthData(), nullptr);
    EXPECT_EQ(early.getRequestedConfidenceDepthData(), nullptr);
    // A frame that still has a shared state shares the lock with itself, even with its copy freed.
    EXPECT_TRUE(early.sharesLockWith(early));

    // A later requestor starts again from an empty state.
    early.addRequestor();
    EXPECT_EQ(early.getRequestedData().size(), 2u);
}

// Copy construction, assignment, addOwner and move construction must all join the delivered
// frame's single state.
TEST_F(ManagedCameraFrameTest, AllCopiesShareOneLock) {
    ManagedCameraFrame delivered(producer.frame(2));
    ManagedCameraFrame byConstruction(delivered);
    ManagedCameraFrame byAssignment;
    byAssignment = delivered;
    ManagedCameraFrame byAddOwner(producer.frame(9));
    // addOwner replaces the state and wrapped frame built from id 9 with the other frame's, as the
    // id 2 check below shows.
    byAddOwner.addOwner(byAssignment);
    // Moving passes byConstruction's place in the state on to byMove.
    ManagedCameraFrame byMove(std::move(byConstruction));
    const ManagedCameraFrame separate(producer.frame(2));

    for (const ManagedCameraFrame* copy : {&byAssignment, &byAddOwner, &byMove}) {
        EXPECT_TRUE(copy->sharesLockWith(delivered));
        EXPECT_EQ(copy->getId(), 2);
    }
    EXPECT_FALSE(separate.sharesLockWith(delivered)) << "wrapping the same camera frame again makes a new state";
}

// Moved-from frames must be usable afterwards as empty frames with no state.
TEST_F(ManagedCameraFrameTest, MovedFromFrameIsEmpty) {
    ManagedCameraFrame source(producer.frame(4));
    source.addRequestor();
    finishDelivery(source);
    const void* copied = source.getRequestedData().at(0).getData();

    ManagedCameraFrame byConstruction(std::move(source));
    ManagedCameraFrame byAssignment(producer.frame(8));
    // Move assignment drops frame 8's own state and takes frame 4's, including its finished copy.
    byAssignment = std::move(byConstruction);

    for (ManagedCameraFrame* empty : {&source, &byConstruction}) {
        EXPECT_EQ(empty->getDeviceName(), "");
        EXPECT_TRUE(empty->get().empty());
        EXPECT_TRUE(empty->getRequestedData().empty());
        EXPECT_EQ(empty->getRequestedDepthData(), nullptr);
        // Without a shared state, a frame does not share a lock even with itself.
        EXPECT_FALSE(empty->sharesLockWith(*empty)) << "no shared state";
        empty->lockForCopy();  // without shared state these do nothing
        empty->copyIfNeeded();
        empty->unlockAfterCopy();
    }
    EXPECT_EQ(byAssignment.getId(), 4);
    EXPECT_EQ(byAssignment.getDeviceName(), "Back Camera");
    EXPECT_EQ(byAssignment.getRequestedData().at(0).getData(), copied);
}

// Copy, move and addOwner on the same object must keep id, name and the existing copy intact.
TEST_F(ManagedCameraFrameTest, SelfAssignmentChangesNothing) {
    ManagedCameraFrame frame(producer.frame(6));
    frame.addRequestor();
    finishDelivery(frame);
    const void* copied = frame.getRequestedData().at(0).getData();

    ManagedCameraFrame& alias = frame;
    frame = alias;
    frame = std::move(alias);
    // addOwner with itself must not drop or reset the state.
    frame.addOwner(frame);

    EXPECT_EQ(frame.getId(), 6);
    EXPECT_EQ(frame.getDeviceName(), "Back Camera");
    EXPECT_EQ(frame.getRequestedData().at(0).getData(), copied);
}

TEST_F(ManagedCameraFrameTest, AssigningOverTheLastTokenHolderReleasesItsCopy) {
    ManagedCameraFrame first(producer.frame(1));
    ManagedCameraFrame tokenless = first;
    first.addRequestor();
    finishDelivery(first);
    ASSERT_FALSE(tokenless.getRequestedData().empty());

    // Same shared state, no token: dropping the token inside the assignment must not deadlock
    // on the lock that both frames share.
    first = tokenless;
    // first was the only token holder, so losing its token frees the copy for every frame on that
    // state, tokenless included.
    EXPECT_TRUE(tokenless.getRequestedData().empty());
    EXPECT_TRUE(first.sharesLockWith(tokenless));
}

// A deliverer wrapping frame after frame in one object: a consumer's kept frame is never
// refilled, the wrapped frame takes the old state only once no copy holds it, and a frame
// wrapped again shows nothing of the frames before it.
TEST_F(ManagedCameraFrameTest, RewrappingNeverTouchesAFrameAConsumerStillHolds) {
    const Producer expected;
    ManagedCameraFrame delivered(producer.frame(1));
    delivered.addRequestor();
    std::vector<ManagedCameraFrame> kept{delivered};
    finishDelivery(delivered);
    // release drops the delivered frame's token; the kept copy still holds one, so the state is
    // not held alone.
    delivered.release();
    EXPECT_FALSE(delivered.holdsStateAlone()) << "the consumer's copy shares the state";

    // The next frame has no depth and one plane.
    Producer next;
    // next's memory is all 0xEE, so its bytes can never be mistaken for the expected runs.
    next.overwrite();
    const CameraFrame full = next.frame(2, false);
    // A single plane taken from the full frame, with no depth, to change the frame's shape.
    const CameraFrame onePlane(2, "Back Camera", 1, CameraType::WideAngle, 1002, full.getColorMetadata(),
                               {full.getColorData().front()});
    // The old state is still shared with kept[0], so rewrap gives delivered a new state instead of
    // refilling the kept copy's buffers.
    delivered.rewrap(CameraFrame(onePlane));
    EXPECT_FALSE(delivered.sharesLockWith(kept[0]));
    delivered.addRequestor();
    ManagedCameraFrame second = delivered;
    finishDelivery(delivered);
    // Overwriting the first producer after both deliveries shows kept[0] still holds its own deep
    // copy.
    producer.overwrite();
    ASSERT_EQ(kept[0].getRequestedData().size(), 2u);
    EXPECT_EQ(kept[0].getId(), 1);
    EXPECT_EQ(bytesOf(kept[0].getRequestedData()[0]), expected.luma);
    EXPECT_EQ(bytesOf(kept[0].getRequestedData()[1]), expected.chroma);

    // Once every consumer let go, the state comes back for the frame after, empty.
    kept.clear();
    // Assigning a default frame drops second's share of the state.
    second = ManagedCameraFrame();
    delivered.release();
    // No other frame shares the state now, so the next rewrap reuses it.
    ASSERT_TRUE(delivered.holdsStateAlone());
    const Producer third;
    // third holds the same runs as expected, so the matching bytes below come from frame 3's new
    // copy.
    delivered.rewrap(third.frame(3));
    EXPECT_EQ(delivered.getId(), 3);
    EXPECT_TRUE(delivered.getRequestedData().empty()) << "no copy without a requestor";
    delivered.addRequestor();
    finishDelivery(delivered);
    ASSERT_EQ(delivered.getRequestedData().size(), 2u);
    EXPECT_EQ(bytesOf(delivered.getRequestedData()[0]), expected.luma);
    EXPECT_EQ(0, std::memcmp(delivered.getRequestedDepthData(), expected.depth.data(), expected.depth.size()));
    // delivered held the last token, so releasing it frees the copy.
    delivered.release();
    EXPECT_EQ(delivered.getRequestedDepthData(), nullptr) << "the last token took the copy";
}

// One state wrapped around frame after frame, as the camera service does: each copy lands in the
// buffers the last one left, and shows its own frame's planes, sizes and depth, never a byte or a
// part (a plane, the depth, the confidence) of a frame before it.
TEST_F(ManagedCameraFrameTest, ACopyRefilledInKeptBuffersShowsOnlyItsOwnFrame) {
    // One frame's layout: plane byte sizes, and depth and confidence sizes where 0 means a null
    // pointer is passed.
    struct Shape {
        const char* what;
        std::vector<unsigned> planeSizes;
        unsigned depthSize;  // 0: no depth
        unsigned confidenceSize;  // 0: no confidence
    };
    // The shapes change plane count and size and the presence of depth and confidence, so refilled
    // buffers would show leftover bytes or parts unless fully reset.
    const std::vector<Shape> shapes = {
        {"two planes with depth and confidence", {32, 16}, 16, 4},
        {"one larger plane, no depth", {64}, 0, 0},
        {"two smaller planes, depth without confidence", {8, 4}, 8, 0},
        {"three planes, confidence without depth", {32, 16, 16}, 0, 4},
    };
    ManagedCameraFrame delivered;
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        const Shape& shape = shapes[k];
        SCOPED_TRACE(shape.what);
        // The producer's memory, every byte telling which frame and part it belongs to.
        std::vector<std::vector<uint8_t>> planeBytes;
        for (std::size_t p = 0; p < shape.planeSizes.size(); ++p) {
            // Plane p of frame k holds 16k + p + 1, depth 16k + 10 and confidence 16k + 11; each
            // frame's values stay inside 16k to 16k + 15, so, for example, frame 1 plane 0 is 17
            // and frame 0 depth is 10, and no value repeats across frames or parts.
            planeBytes.emplace_back(shape.planeSizes[p], static_cast<uint8_t>(16 * k + p + 1));
        }
        std::vector<uint8_t> depth(shape.depthSize, static_cast<uint8_t>(16 * k + 10));
        std::vector<uint8_t> confidence(shape.confidenceSize, static_cast<uint8_t>(16 * k + 11));
        std::vector<CameraFramePlane> planes;
        for (const std::vector<uint8_t>& bytes : planeBytes) {
            planes.emplace_back(bytes.data(), static_cast<unsigned>(bytes.size()), 1, 8);
        }
        const DepthCameraFrameMetadata depthMetadata(60.0f, Size<int>{4, 4}, shape.depthSize, shape.confidenceSize,
                                                     DepthDataFormat::Float32Depth, false, 1000000000);
        const CameraFrame frame(static_cast<long>(k), "Back Camera", 1, CameraType::WideAngle, 1000,
                                ColorCameraFrameMetadata(60.0f, Size<int>{8, 4}, CameraPosition::Back,
                                                         ColorSpace::YuvNv21, 1000000000),
                                planes, 2000, depthMetadata, depth.empty() ? nullptr : depth.data(),
                                confidence.empty() ? nullptr : confidence.data(), Matrix4());
        // From the second frame on, the previous kept copy is destroyed and delivered released its
        // token, so the state must be held alone to be reused.
        if (k > 0) {
            ASSERT_TRUE(delivered.holdsStateAlone()) << "the state of the frame before serves this one";
        }
        // A frame handed over and a frame copied in (as the camera service does) alike.
        if (k % 2 == 0) {
            delivered.rewrap(CameraFrame(frame));
        } else {
            delivered.rewrap(frame);
        }
        ASSERT_EQ(delivered.get().size(), shape.planeSizes.size()) << "the description is the new frame's alone";
        EXPECT_EQ(delivered.getId(), static_cast<long>(k));
        delivered.addRequestor();
        ManagedCameraFrame kept = delivered;
        finishDelivery(delivered);
        // Released before the overwrite; kept still holds a token, so its copy survives.
        delivered.release();
        for (std::vector<uint8_t>& bytes : planeBytes) {
            std::fill(bytes.begin(), bytes.end(), uint8_t{0xEE});
        }
        std::fill(depth.begin(), depth.end(), uint8_t{0xEE});
        std::fill(confidence.begin(), confidence.end(), uint8_t{0xEE});

        const std::vector<CameraFramePlane>& copy = kept.getRequestedData();
        ASSERT_EQ(copy.size(), shape.planeSizes.size());
        for (std::size_t p = 0; p < copy.size(); ++p) {
            EXPECT_EQ(bytesOf(copy[p]), std::vector<uint8_t>(shape.planeSizes[p], static_cast<uint8_t>(16 * k + p + 1)))
                << "plane " << p;
        }
        // A missing part must read as null, not as the buffer a previous frame left behind.
        if (shape.depthSize == 0) {
            EXPECT_EQ(kept.getRequestedDepthData(), nullptr);
        } else {
            ASSERT_NE(kept.getRequestedDepthData(), nullptr);
            EXPECT_EQ(std::vector<uint8_t>(kept.getRequestedDepthData(), kept.getRequestedDepthData() + shape.depthSize),
                      std::vector<uint8_t>(shape.depthSize, static_cast<uint8_t>(16 * k + 10)));
        }
        if (shape.confidenceSize == 0) {
            EXPECT_EQ(kept.getRequestedConfidenceDepthData(), nullptr);
        } else {
            ASSERT_NE(kept.getRequestedConfidenceDepthData(), nullptr);
            EXPECT_EQ(std::vector<uint8_t>(kept.getRequestedConfidenceDepthData(),
                                           kept.getRequestedConfidenceDepthData() + shape.confidenceSize),
                      std::vector<uint8_t>(shape.confidenceSize, static_cast<uint8_t>(16 * k + 11)));
        }
    }
}

// Copying a producer's frame into a wrapped frame leaves the producer's frame as it was, and the
// wrapped frame shows the new description only, however much longer the one before was.
TEST_F(ManagedCameraFrameTest, RewrappingACopyOfAFrameLeavesTheProducersFrameAsItWas) {
    // Longer than any short-string buffer, so the name is heap-held and rewrapping to a short name
    // must replace it fully.
    const std::string longName = "Back Camera of a device with a name longer than any short string";
    const CameraFrame first = producer.frame(1);
    // Three planes, the first repeated, so the next frame's single plane must replace all of them.
    ManagedCameraFrame delivered(CameraFrame(1, longName, 4, CameraType::Telephoto, 1001, first.getColorMetadata(),
                                             {first.getColorData()[0], first.getColorData()[1], first.getColorData()[0]}));
    // Releasing leaves the state held alone, so the rewrap below reuses it.
    delivered.release();

    const CameraFrame next(2, "Front", 7, CameraType::Default, 1002, first.getColorMetadata(),
                           {first.getColorData()[1]});
    // Rewrapping from a const lvalue copies, so next keeps its name and planes.
    delivered.rewrap(next);
    EXPECT_EQ(next.getDeviceName(), "Front");
    ASSERT_EQ(next.getColorData().size(), 1u) << "the producer's frame keeps its planes";
    EXPECT_EQ(delivered.getId(), 2);
    EXPECT_EQ(delivered.getDeviceName(), "Front");
    EXPECT_EQ(delivered.getDeviceId(), 7);
    EXPECT_EQ(delivered.getCameraType(), CameraType::Default);
    ASSERT_EQ(delivered.get().size(), 1u);
    // Before any copy, the wrapped plane still points into producer memory.
    EXPECT_EQ(delivered.get()[0].getData(), producer.chroma.data());

    delivered.addRequestor();
    finishDelivery(delivered);
    ASSERT_EQ(delivered.getRequestedData().size(), 1u);
    // The copy matches the chroma bytes because the producer has not been overwritten here.
    EXPECT_EQ(bytesOf(delivered.getRequestedData()[0]), producer.chroma);
}

// A null confidence pointer must give a null requested confidence while depth is still
// deep-copied.
TEST_F(ManagedCameraFrameTest, DepthWithoutConfidenceCopiesOnlyTheDepth) {
    ManagedCameraFrame frame(producer.frame(7, false));
    frame.addRequestor();
    finishDelivery(frame);
    ASSERT_NE(frame.getRequestedDepthData(), nullptr);
    EXPECT_NE(frame.getRequestedDepthData(), producer.depth.data());
    EXPECT_EQ(frame.getRequestedConfidenceDepthData(), nullptr);
}

// Unlike a default CameraFrame with id -1 and Undefined colour space, a default managed frame
// reports id 0 and Rgb and has no shared state, so a token and the delivery step leave requested
// data empty.
TEST_F(ManagedCameraFrameTest, DefaultFrameIsFrameZeroWithoutSharedState) {
    ManagedCameraFrame frame;
    EXPECT_EQ(frame.getId(), 0);
    EXPECT_EQ(frame.getColorMetadata().getFrameColorSpace(), ColorSpace::Rgb);
    EXPECT_TRUE(frame.get().empty());
    frame.addRequestor();
    finishDelivery(frame);
    EXPECT_TRUE(frame.getRequestedData().empty());
    EXPECT_FALSE(frame.sharesLockWith(frame));
}

// A null data pointer with a non-zero size is copied as a null plane of size 0 rather than read.
TEST_F(ManagedCameraFrameTest, PlaneWithoutMemoryIsCopiedAsAnEmptyPlane) {
    const std::vector<CameraFramePlane> planes{CameraFramePlane(nullptr, 64, 1, 8)};
    ManagedCameraFrame frame(CameraFrame(1, 0,
                                         ColorCameraFrameMetadata(0.0f, Size<int>{8, 8}, CameraPosition::Back,
                                                                  ColorSpace::Grayscale, 0),
                                         planes));
    frame.addRequestor();
    finishDelivery(frame);
    ASSERT_EQ(frame.getRequestedData().size(), 1u);
    EXPECT_EQ(frame.getRequestedData()[0].getData(), nullptr);
    EXPECT_EQ(frame.getRequestedData()[0].getDataSize(), 0u);
}

// Consumers on several threads read and drop their copies while the deliverer makes the deep
// copy: every reader finds the whole copy, and all of them find the same one.
TEST_F(ManagedCameraFrameTest, ConsumersOnOtherThreadsReadOneCopySafely) {
    // Each thread gets its own token-holding copy and races with the deliverer's copy step.
    constexpr int kConsumers = 6;
    const Producer expected;
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<const void*> seen(kConsumers, nullptr);
    std::vector<std::thread> threads;
    {
        CountingFrame delivered(producer.frame(11), copies);
        for (int i = 0; i < kConsumers; ++i) {
            // The token is added before each capture, so every thread's kept copy holds one.
            delivered.addRequestor();
            threads.emplace_back([kept = ManagedCameraFrame(delivered), &mutex, &go, &started, &seen, &expected,
                                  i]() mutable {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    // All threads start together once started is set, so their reads overlap
                    // finishDelivery.
                    go.wait(lock, [&] { return started; });
                }
                const std::vector<CameraFramePlane>& planes = kept.getRequestedData();
                // Holding a token, a reader always finds the copy: it is made on first demand.
                ASSERT_EQ(planes.size(), 2u);
                EXPECT_EQ(bytesOf(planes[0]), expected.luma);
                EXPECT_EQ(bytesOf(planes[1]), expected.chroma);
                // Each thread writes only its own slot, and seen is read only after every join.
                seen[i] = planes[0].getData();
            });
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            started = true;
        }
        go.notify_all();
        // Runs while readers may already be reading; whichever comes first makes the copy under
        // the shared lock.
        finishDelivery(delivered);
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    // Every pointer non-null and equal to the first shows all readers got the one copy.
    for (const void* data : seen) {
        EXPECT_NE(data, nullptr);
        EXPECT_EQ(data, seen[0]);
    }
}

}  // namespace
}  // namespace ovrix::sdk

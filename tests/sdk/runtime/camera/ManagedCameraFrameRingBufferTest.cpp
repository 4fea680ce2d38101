#include "sdk/runtime/camera/ManagedCameraFrameRingBuffer.h"
#include "sdk/runtime/camera/RenderableCameraFrameBucketInternal.h"
#include "tests/sdk/runtime/camera/FramePixels.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CameraFrame;
using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ManagedCameraFrame;

// Delivers one frame the way the camera service does: wrap, hand to the ring, deep copy.
// A frame is side x side pixels made from its id and their place, the first one the id itself,
// so the frame a slot holds can be read back, and a frame mixed from two shows.
class Camera {
public:
    explicit Camera(ManagedCameraFrameRingBuffer& ring, int side = 1)
        : _ring(ring), _side(side), _pixels(static_cast<std::size_t>(side * side)) {}

    static uint8_t pixel(long id, std::size_t place) { return test::framePixel(id, place); }

    void deliver(long id) {
        for (std::size_t place = 0; place < _pixels.size(); ++place) {
            _pixels[place] = pixel(id, place);
        }
        const std::vector<CameraFramePlane> planes{
            CameraFramePlane(_pixels.data(), static_cast<unsigned>(_pixels.size()), 1, _side)};
        ManagedCameraFrame frame(CameraFrame(
            id, id * 1000,
            ovrix::sdk::ColorCameraFrameMetadata(60.0f, ovrix::sdk::Size<int>{_side, _side},
                                                 ovrix::sdk::CameraPosition::Back, ovrix::sdk::ColorSpace::Grayscale,
                                                 1000),
            planes));
        _ring.newCameraFrameAvailable(frame);
        frame.lockForCopy();
        frame.copyIfNeeded();
        frame.unlockAfterCopy();
        // The producer's memory is gone after delivery.
        std::fill(_pixels.begin(), _pixels.end(), uint8_t{0xEE});
    }

    // Whether the frame holds all the pixels of the id it reports.
    static bool whole(ManagedCameraFrame& frame, std::size_t pixels) { return test::holdsItsOwnPixels(frame, pixels); }

private:
    ManagedCameraFrameRingBuffer& _ring;
    const int _side;
    std::vector<uint8_t> _pixels;
};

// The id of the frame the ring answers for `id`, read from its copied pixel; -1 for none.
long lookup(ManagedCameraFrameRingBuffer& ring, long id) {
    const std::shared_ptr<ManagedCameraFrame> frame = ring.getManagedCameraFrameForId(id);
    if (!frame) {
        return -1;
    }
    const std::vector<CameraFramePlane>& planes = frame->getRequestedData();
    EXPECT_EQ(planes.size(), 1u) << "the ring is a requestor, so its frames keep their pixels";
    EXPECT_EQ(*static_cast<const uint8_t*>(planes.at(0).getData()), static_cast<uint8_t>(frame->getId()));
    return frame->getId();
}

TEST(ManagedCameraFrameRingBuffer, NewRingAnswersNothing) {
    ManagedCameraFrameRingBuffer ring(5);
    for (long id : {-1L, 0L, 3L, 100L}) {
        EXPECT_EQ(ring.getManagedCameraFrameForId(id), nullptr);
    }
}

struct LookupCase {
    long asked;
    long answered;
};

class RingOfFiveFedZeroToSix : public testing::TestWithParam<LookupCase> {};

TEST_P(RingOfFiveFedZeroToSix, AnswersBySlot) {
    ManagedCameraFrameRingBuffer ring(5);
    Camera camera(ring);
    for (long id = 0; id <= 6; ++id) {
        camera.deliver(id);
    }
    EXPECT_EQ(lookup(ring, GetParam().asked), GetParam().answered);
}

// Ids 2..6 are held (5 in slot 0, 6 in slot 1); the slot is answered without comparing ids.
INSTANTIATE_TEST_SUITE_P(Lookups, RingOfFiveFedZeroToSix,
                         testing::Values(LookupCase{1, 6}, LookupCase{0, 5}, LookupCase{2, 2}, LookupCase{5, 5},
                                         LookupCase{6, 6}, LookupCase{9, 6}, LookupCase{-1, 6},
                                         LookupCase{-7, 6}));

TEST(ManagedCameraFrameRingBuffer, GapInIdsEmptiesEverySlot) {
    ManagedCameraFrameRingBuffer ring(5);
    Camera camera(ring);
    for (long id : {0L, 1L, 2L, 7L}) {
        camera.deliver(id);
    }
    EXPECT_EQ(lookup(ring, 0), -1);
    EXPECT_EQ(lookup(ring, 1), -1) << "its slot was emptied";
    EXPECT_EQ(lookup(ring, 2), 7) << "slot 2 now holds 7";
    EXPECT_EQ(lookup(ring, 7), 7);
    EXPECT_EQ(lookup(ring, 8), 7);
    EXPECT_EQ(lookup(ring, -1), 7);
}

TEST(ManagedCameraFrameRingBuffer, RepeatedOrRestartedIdsDropOlderFrames) {
    ManagedCameraFrameRingBuffer ring(5);
    Camera camera(ring);
    for (long id : {3L, 4L, 4L}) {
        camera.deliver(id);
    }
    EXPECT_EQ(lookup(ring, 3), -1);
    EXPECT_EQ(lookup(ring, 4), 4);
    camera.deliver(0);
    EXPECT_EQ(lookup(ring, 4), 0) << "newer than the newest gives the newest";
}

TEST(ManagedCameraFrameRingBuffer, ClearAcceptsAnyNextId) {
    ManagedCameraFrameRingBuffer ring(5);
    Camera camera(ring);
    camera.deliver(0);
    camera.deliver(1);
    ring.clear();
    EXPECT_EQ(lookup(ring, -1), -1);
    camera.deliver(42);
    EXPECT_EQ(lookup(ring, 42), 42);
    EXPECT_EQ(lookup(ring, 41), -1);
    EXPECT_EQ(lookup(ring, 1), -1) << "slot 1 was emptied by the clear";
}

TEST(ManagedCameraFrameRingBuffer, NegativeIdIsRefused) {
    ovrix::test::LogCapture capture;
    ManagedCameraFrameRingBuffer ring(5);
    Camera camera(ring);
    camera.deliver(-3);
    EXPECT_EQ(ring.getManagedCameraFrameForId(-1), nullptr);
    EXPECT_EQ(capture.lines().size(), 1u);
    camera.deliver(0);
    EXPECT_EQ(lookup(ring, 0), 0);
}

TEST(ManagedCameraFrameRingBuffer, RingNeedsASlot) {
    EXPECT_THROW(ManagedCameraFrameRingBuffer(0), std::invalid_argument);
}

// The camera thread stores frames while the render thread fetches them: a fetched frame
// always holds its own pixel, whatever the writer replaces meanwhile.
TEST(ManagedCameraFrameRingBuffer, WriterAndReaderOnTwoThreads) {
    constexpr long kFrames = 300;
    ManagedCameraFrameRingBuffer ring(5);
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable firstStored;
    bool stored = false;
    std::thread writer([&] {
        Camera camera(ring);
        for (long id = 0; id < kFrames; ++id) {
            camera.deliver(id);
            if (id == 0) {
                std::lock_guard<std::mutex> lock(mutex);
                stored = true;
                firstStored.notify_one();
            }
        }
        done = true;
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        firstStored.wait(lock, [&] { return stored; });
    }
    long reads = 0;
    while (!done || reads == 0) {
        const long newest = lookup(ring, -1);
        EXPECT_GE(newest, 0);
        ++reads;
    }
    writer.join();
    EXPECT_EQ(lookup(ring, -1), kFrames - 1);
}

// Frames that readers keep while newer ones arrive: a reader's frame keeps its own id and pixel
// however many frames pass (the ring reuses only records that no reader holds), and the ring
// still answers every id it holds correctly. Rows: capacity, ids delivered before the holds, ids
// held, ids delivered while they are held.
struct HoldCase {
    const char* name;
    unsigned long capacity;
    long firstIds;
    std::vector<long> held;
    std::vector<long> later;
};

std::vector<long> idRange(long first, long last) {
    std::vector<long> ids;
    for (long id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    return ids;
}

TEST(ManagedCameraFrameRingBuffer, HeldFramesKeepTheirOwnIdAndPixelAcrossNewerFrames) {
    const HoldCase cases[] = {
        {"one frame held for four rounds", 5, 5, {2}, idRange(5, 24)},
        {"every slot held", 5, 5, {0, 1, 2, 3, 4}, idRange(5, 24)},
        {"the newest held", 5, 5, {4}, idRange(5, 24)},
        {"one slot", 1, 1, {0}, idRange(1, 10)},
        {"held across a gap in the ids", 5, 5, {1, 3}, idRange(40, 60)},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManagedCameraFrameRingBuffer ring(c.capacity);
        Camera camera(ring);
        for (long id = 0; id < c.firstIds; ++id) {
            camera.deliver(id);
        }
        struct Held {
            std::shared_ptr<ManagedCameraFrame> frame;
            long id;
            const void* pixels;
        };
        std::vector<Held> holds;
        for (long id : c.held) {
            std::shared_ptr<ManagedCameraFrame> frame = ring.getManagedCameraFrameForId(id);
            ASSERT_NE(frame, nullptr);
            ASSERT_EQ(frame->getId(), id);
            const void* pixels = frame->getRequestedData().at(0).getData();
            holds.push_back({std::move(frame), id, pixels});
        }
        for (long id : c.later) {
            camera.deliver(id);
            for (const Held& held : holds) {
                EXPECT_EQ(held.frame->getId(), held.id) << "after frame " << id;
                const std::vector<CameraFramePlane>& planes = held.frame->getRequestedData();
                ASSERT_EQ(planes.size(), 1u);
                EXPECT_EQ(planes[0].getData(), held.pixels);
                EXPECT_EQ(*static_cast<const uint8_t*>(planes[0].getData()), static_cast<uint8_t>(held.id));
            }
            const long oldest = std::max(c.later.front(), id - static_cast<long>(c.capacity) + 1);
            for (long stored = oldest; stored <= id; ++stored) {
                EXPECT_EQ(lookup(ring, stored), stored) << "after frame " << id;
            }
        }
    }
}

// The camera thread writes while three render threads each fetch frames by recent ids and keep
// a few of them across many newer frames: every fetched frame is whole when fetched and still the
// same frame, with the same pixels, when its reader lets go. Every 200 frames the writer waits
// until each reader has fetched again, so that the reads spread over the whole run.
TEST(ManagedCameraFrameRingBuffer, ReadersKeepWholeFramesWhileTheWriterReusesRecords) {
    constexpr long kFrames = 2000;
    constexpr int kReaders = 3;
    // 64 pixels a frame, so that a frame read while the writer refills it shows.
    constexpr int kSide = 8;
    constexpr std::size_t kPixels = kSide * kSide;
    using Kept = std::pair<std::shared_ptr<ManagedCameraFrame>, long>;
    ManagedCameraFrameRingBuffer ring(5);
    std::atomic<long> written{-1};
    std::atomic<int> broken{0};
    std::array<std::atomic<long>, kReaders> fetched{};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < kReaders; ++reader) {
        readers.emplace_back([&, reader] {
            std::mt19937 random(static_cast<std::mt19937::result_type>(100 + reader));
            std::deque<Kept> kept;
            const auto check = [&broken](const Kept& entry) {
                if (entry.first->getId() != entry.second || !Camera::whole(*entry.first, kPixels)) {
                    broken.fetch_add(1);
                }
            };
            while (written.load() < kFrames - 1) {
                const long newest = written.load();
                if (newest < 0) {
                    std::this_thread::yield();
                    continue;
                }
                const long asked = std::max(-1L, newest - static_cast<long>(random() % 7));
                std::shared_ptr<ManagedCameraFrame> frame = ring.getManagedCameraFrameForId(asked);
                if (!frame) {
                    continue;
                }
                const long id = frame->getId();
                kept.emplace_back(std::move(frame), id);
                check(kept.back());
                fetched[reader].fetch_add(1);
                if (kept.size() > 3) {
                    check(kept.front());
                    kept.pop_front();
                }
            }
            for (const Kept& entry : kept) {
                check(entry);
            }
        });
    }
    Camera camera(ring, kSide);
    std::array<long, kReaders> seen{};
    for (long id = 0; id < kFrames; ++id) {
        camera.deliver(id);
        written.store(id);
        if (id % 200 == 0) {
            for (int reader = 0; reader < kReaders; ++reader) {
                EXPECT_TRUE(ovrix::test::eventually([&] { return fetched[reader].load() > seen[reader]; }));
                seen[reader] = fetched[reader].load();
            }
        }
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(broken.load(), 0);
    std::shared_ptr<ManagedCameraFrame> newest = ring.getManagedCameraFrameForId(-1);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->getId(), kFrames - 1);
    EXPECT_TRUE(Camera::whole(*newest, kPixels));
}

class RenderableCameraFrameBucketTest : public testing::Test {
protected:
    ManagedCameraFrameRingBuffer ring{5};
    Camera camera{ring};

    // The id of the frame the bucket hands out, or the error code.
    long resolve(RenderableCameraFrameBucketInternal& bucket, long id, const void** data = nullptr) {
        long result = 0;
        int calls = 0;
        bucket.getRenderableCameraFrameForId(
            id,
            [&](ovrix::sdk::RenderableCameraFrame& frame) {
                ++calls;
                const std::vector<CameraFramePlane> planes = frame.getData();
                EXPECT_EQ(planes.size(), 1u);
                result = *static_cast<const uint8_t*>(planes.at(0).getData());
                EXPECT_EQ(frame.getColorMetadata().getFrameColorSpace(), ovrix::sdk::ColorSpace::Grayscale);
                if (data != nullptr) {
                    *data = planes.at(0).getData();
                }
            },
            [&](const ovrix::sdk::Error& error) {
                ++calls;
                result = -error.getCode();
                lastError = error;
            });
        EXPECT_EQ(calls, 1) << "exactly one of the two functions";
        return result;
    }

    ovrix::sdk::Error lastError;
};

TEST_F(RenderableCameraFrameBucketTest, EmptyRingGivesTheBucketError) {
    ovrix::test::LogCapture capture;
    RenderableCameraFrameBucketInternal bucket(ring);
    EXPECT_EQ(resolve(bucket, 7), -10006);
    EXPECT_EQ(lastError.getDomain(), "com.ovrix.plugin.rendering_plugin_module");
    EXPECT_EQ(lastError.getMessage(), "Unable to find renderable camera frame for the given id '7'.");
    EXPECT_EQ(capture.lines().size(), 1u) << "the error is logged when made";
}

TEST_F(RenderableCameraFrameBucketTest, MinusOneGivesTheNewestFrame) {
    camera.deliver(0);
    camera.deliver(1);
    RenderableCameraFrameBucketInternal bucket(ring);
    EXPECT_EQ(resolve(bucket, -1), 1);
}

TEST_F(RenderableCameraFrameBucketTest, OneIdGivesOneFrameForTheWholeRenderCall) {
    camera.deliver(0);
    camera.deliver(1);
    RenderableCameraFrameBucketInternal bucket(ring);
    const void* first = nullptr;
    EXPECT_EQ(resolve(bucket, 1, &first), 1);
    for (long id = 2; id <= 6; ++id) {
        camera.deliver(id);  // frame 6 takes slot 1 and frame 1 leaves the ring
    }
    const void* second = nullptr;
    EXPECT_EQ(resolve(bucket, 1, &second), 1);
    EXPECT_EQ(second, first);

    RenderableCameraFrameBucketInternal nextCall(ring);
    EXPECT_EQ(resolve(nextCall, 1), 6);
}

}  // namespace
}  // namespace ovrix::universal_sdk

/*
 * Feeds scripted ARKit frames into ARKitCameraFrameInputPluginModule and checks what its
 * new-camera-frame handler receives. The fixture registers a handler that copies each frame's id,
 * time, metadata, first color plane and pose into a Delivered record. Frames wrap bi-planar pixel
 * buffers, with row strides that may exceed the width, and a camera whose intrinsics hold a focal
 * length and principal point. The tests check that padding is stripped into one packed plane, that
 * intrinsics are kept per image size, that unusable frames and out-of-range times are skipped
 * without stopping later frames, and that lifecycle calls reach the observer or the registered
 * handlers.
 */
#include "platform/ios/arkit/ARKitCameraFrameInputPluginModule.h"

#include "common/camera/CameraFrame.h"
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/ios/arkit/ARKitCameraFrameInputPluginModuleLifecycleObserver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ovrix::compat::makeBiPlanarPixelBuffer;
using ovrix::compat::makePixelBuffer;
using ovrix::compat::pixelBufferPattern;
using ovrix::ios::ARKitCameraFrameInputPluginModule;

// Records each lifecycle call the module forwards, in order, as one word.
class RecordingObserver : public ovrix::ios::ARKitCameraFrameInputPluginModuleLifecycleObserver {
public:
    void platformCameraResourceAvailable() override { calls.push_back("available"); }
    void pauseCameraFrameUpdates() override { calls.push_back("pause"); }
    void resumeCameraFrameUpdates() override { calls.push_back("resume"); }
    std::vector<std::string> calls;
};

// What a consumer saw of one delivered frame, copied during the call.
struct Delivered {
    long id = 0;
    long long timestamp = 0;
    float fieldOfView = 0;
    ovrix::sdk::Point<double> focalLength;
    ovrix::sdk::Point<double> principalPoint;
    ovrix::sdk::Size<int> size;
    int colorSpace = -1;
    int position = -1;
    int timescale = 0;
    std::size_t planeCount = 0;
    unsigned dataSize = 0;
    int pixelStride = 0;
    int rowStride = 0;
    // Kept to compare buffer addresses across deliveries.
    const void* data = nullptr;
    std::vector<uint8_t> bytes;
    // The pose as the 16 floats getPose points to, in that order.
    std::vector<float> pose;
};

// Puts the focal length on the diagonal and the principal point (cx, cy) in the third column of
// the column-major 3 x 3 intrinsics.
ARCameraScript cameraWithFocalLength(float focal, float cx, float cy) {
    ARCameraScript camera;
    camera.intrinsics.columns[0] = {focal, 0, 0};
    camera.intrinsics.columns[1] = {0, focal, 0};
    camera.intrinsics.columns[2] = {cx, cy, 1};
    return camera;
}

// By default the camera has focal length 1500 and principal point (960, 720); passing std::nullopt
// gives a frame with no camera.
std::shared_ptr<ARFrame> frameOf(CVPixelBufferRef image, double timestamp = 0.0,
                                 std::optional<ARCameraScript> camera = cameraWithFocalLength(1500, 960, 720)) {
    ARFrameScript script;
    script.capturedImage = std::move(image);
    script.timestamp = timestamp;
    script.camera = camera;
    return std::make_shared<ARFrame>(script);
}

class ARKitCameraFrameInput : public ::testing::Test {
protected:
    ARKitCameraFrameInput() {
        // Registered in the constructor body, after every member exists; each delivered frame
        // appends one Delivered.
        module.registerNotifyNewUnmanagedCameraFrameHandler([this](const ovrix::sdk::CameraFrame& frame) {
            Delivered d;
            d.id = frame.getId();
            d.timestamp = frame.getColorTimestamp();
            const auto& metadata = frame.getColorMetadata();
            d.fieldOfView = metadata.getHorizontalFieldOfView();
            d.focalLength = metadata.getIntrinsicsCalibration().getFocalLength();
            d.principalPoint = metadata.getIntrinsicsCalibration().getPrincipalPoint();
            d.size = metadata.getPixelSize();
            d.colorSpace = static_cast<int>(metadata.getFrameColorSpace());
            d.position = static_cast<int>(metadata.getCameraPosition());
            d.timescale = metadata.getTimestampTimescale();
            d.planeCount = frame.getColorData().size();
            // A frame with no planes keeps the record's defaults instead of indexing an empty
            // vector.
            if (d.planeCount > 0) {
                const auto& plane = frame.getColorData()[0];
                d.dataSize = plane.getDataSize();
                d.pixelStride = plane.getPixelStride();
                d.rowStride = plane.getRowStride();
                d.data = plane.getData();
                const auto* bytes = static_cast<const uint8_t*>(plane.getData());
                d.bytes.assign(bytes, bytes + plane.getDataSize());
            }
            d.pose.assign(frame.getPose().get(), frame.getPose().get() + 16);
            delivered.push_back(std::move(d));
        });
    }

    // Declared before `module` so it is built first and outlives the module it is passed to.
    RecordingObserver observer;
    ARKitCameraFrameInputPluginModule module{observer};
    std::vector<Delivered> delivered;
};

// Whether `bytes` holds the w x h image packed: luma rows, then h / 2 rows of w chroma bytes.
void expectPacked(const std::vector<uint8_t>& bytes, std::size_t w, std::size_t h) {
    // For 640 x 480 that is 307200 luma bytes plus 153600 chroma bytes, 460800 in all.
    ASSERT_EQ(bytes.size(), w * h * 3 / 2);
    // Mismatches are counted rather than asserted byte by byte, so a bad image gives one failure
    // instead of millions.
    std::size_t wrong = 0;
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            // Luma byte (r, c) sits at r * w + c, with no row padding.
            wrong += bytes[r * w + c] != pixelBufferPattern(0, r, c);
        }
    }
    for (std::size_t r = 0; r < h / 2; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            // Chroma rows start right after the w * h luma bytes.
            wrong += bytes[w * h + r * w + c] != pixelBufferPattern(1, r, c);
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(ARKitCameraFrameInput, APaddedImageArrivesAsOnePackedPlaneWithItsCameraValues) {
    EXPECT_TRUE(module.isEnabled());
    EXPECT_TRUE(module.requestsCameraFrameRendering());
    ARCameraScript camera = cameraWithFocalLength(1500, 960, 720);
    camera.transform.columns[3] = {1, 2, 3, 1};
    // 1920 x 1440 in rows of 1984, wider than the image, so the delivered plane must be repacked
    // to a row stride of 1920.
    const CVPixelBufferRef image = makeBiPlanarPixelBuffer(1920, 1440, 1984, 1984);
    const auto frame = frameOf(image, 12.5, camera);
    module.updateFrameData(42, frame.get());

    ASSERT_EQ(delivered.size(), 1u);
    const Delivered& d = delivered[0];
    EXPECT_EQ(d.id, 42);
    // 12.5 seconds at the timescale of 1000000000 per second is 12500000000.
    EXPECT_EQ(d.timestamp, 12500000000LL);
    EXPECT_EQ(d.planeCount, 1u);
    // One plane of 1920 * 1440 * 3 / 2 = 4147200 bytes: luma followed by chroma, packed.
    EXPECT_EQ(d.dataSize, 4147200u);
    EXPECT_EQ(d.pixelStride, 1);
    EXPECT_EQ(d.rowStride, 1920);
    EXPECT_EQ(d.colorSpace, 0);
    EXPECT_EQ(d.position, 1);
    EXPECT_EQ(d.timescale, 1000000000);
    EXPECT_EQ(d.size.width, 1920);
    EXPECT_EQ(d.size.height, 1440);
    EXPECT_EQ(d.focalLength.x, 1500.0);
    EXPECT_EQ(d.focalLength.y, 1500.0);
    EXPECT_EQ(d.principalPoint.x, 960.0);
    EXPECT_EQ(d.principalPoint.y, 720.0);
    // 65.2385 degrees is 2 * atan(960 / 1500), where 960 is both half the width and the principal
    // point's x.
    EXPECT_NEAR(d.fieldOfView, 65.2385f, 1e-3f);
    expectPacked(d.bytes, 1920, 1440);
    // The camera translation (1, 2, 3) arrives as (3, 1, 2) in the pose's last column, with the
    // rotation part permuted to match.
    const std::vector<float> pose{0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, 3, 1, 2, 1};
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_NEAR(d.pose[i], pose[i], 1e-5f) << i;
    }
    // Exactly one read-only lock was taken on the buffer, and none is still held after delivery.
    const auto locks = ovrix::compat::pixelBufferLocks(image);
    EXPECT_EQ(locks.readOnlyLocks, 1u);
    EXPECT_EQ(locks.held, 0u);
}

TEST_F(ARKitCameraFrameInput, AnUnpaddedImageIsCopiedAsItIs) {
    // 640-byte rows for a 640-wide image leave nothing to strip; 0.25 s becomes 250000000 ns.
    const auto frame = frameOf(makeBiPlanarPixelBuffer(640, 480, 640, 640), 0.25);
    module.updateFrameData(1, frame.get());
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].timestamp, 250000000LL);
    expectPacked(delivered[0].bytes, 640, 480);
}

TEST_F(ARKitCameraFrameInput, TheFirstIntrinsicsOfASizeServeItsLaterFrames) {
    const auto first = frameOf(makeBiPlanarPixelBuffer(1920, 1440, 1984, 1984));
    const auto other =
        frameOf(makeBiPlanarPixelBuffer(1920, 1440, 1984, 1984), 0, cameraWithFocalLength(1000, 900, 700));
    // The first frame of a size fixes its intrinsics, so the second frame's 1000, 900 and 700 are
    // not used.
    module.updateFrameData(1, first.get());
    module.updateFrameData(2, other.get());
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].focalLength.x, 1500.0);
    EXPECT_EQ(delivered[1].principalPoint.x, 960.0);

    // Another size: a pool of its size and the intrinsics read again.
    const auto smaller =
        frameOf(makeBiPlanarPixelBuffer(1280, 720, 1280, 1344), 0, cameraWithFocalLength(1000, 640, 360));
    module.updateFrameData(3, smaller.get());
    ASSERT_EQ(delivered.size(), 3u);
    // 1280 * 720 * 3 / 2 = 1382400 bytes, packed to 1280-byte rows although one stride argument
    // was 1344.
    EXPECT_EQ(delivered[2].dataSize, 1382400u);
    EXPECT_EQ(delivered[2].rowStride, 1280);
    EXPECT_EQ(delivered[2].focalLength.x, 1000.0);
    EXPECT_EQ(delivered[2].principalPoint.y, 360.0);
    expectPacked(delivered[2].bytes, 1280, 720);
}

TEST_F(ARKitCameraFrameInput, FramesTheCoreCannotUseAreSkippedAndLaterOnesStillArrive) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::shared_ptr<ARFrame> frame;
        bool refuseLock = false;
    };
    std::vector<Case> cases;
    // Each case is followed by a good 640 x 480 frame, which must still arrive: one skipped frame
    // does not stop later ones.
    cases.push_back({"nil", nullptr});
    cases.push_back({"no image", frameOf(nullptr)});
    // A single-plane 32BGRA buffer, not a bi-planar one.
    cases.push_back({"one plane", frameOf(makePixelBuffer(kCVPixelFormatType_32BGRA, 64, 48, {{64, 48, 256}}))});
    // An odd width and an odd height are both refused.
    cases.push_back({"641 wide", frameOf(makeBiPlanarPixelBuffer(641, 480, 704, 704))});
    cases.push_back({"odd height", frameOf(makeBiPlanarPixelBuffer(640, 481, 640, 640))});
    // Chroma planes of 160 x 240 and 320 x 120 are refused.
    cases.push_back({"narrow chroma", frameOf(makePixelBuffer(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 640,
                                                              480, {{640, 480, 640}, {160, 240, 640}}))});
    cases.push_back({"short chroma", frameOf(makePixelBuffer(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 640,
                                                             480, {{640, 480, 640}, {320, 120, 640}}))});
    cases.push_back({"no camera", frameOf(makeBiPlanarPixelBuffer(640, 480, 640, 640), 0, std::nullopt)});
    // Intrinsics are read from the first frame of a size: these are of a size not seen before.
    cases.push_back({"zero focal length",
                     frameOf(makeBiPlanarPixelBuffer(320, 240, 320, 320), 0, cameraWithFocalLength(0, 160, 120))});
    cases.push_back({"NaN focal length",
                     frameOf(makeBiPlanarPixelBuffer(320, 240, 320, 320), 0, cameraWithFocalLength(nan, 160, 120))});
    // The buffer refuses to be locked, so its bytes cannot be read.
    cases.push_back({"lock refused", frameOf(makeBiPlanarPixelBuffer(640, 480, 640, 640)), true});

    long id = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refuseLock) {
            // Set on this frame's own buffer just before it is delivered.
            ovrix::compat::refusePixelBufferLocks(c.frame->capturedImage(), kCVReturnError);
        }
        module.updateFrameData(++id, c.frame.get());
        EXPECT_TRUE(delivered.empty());
        const auto good = frameOf(makeBiPlanarPixelBuffer(640, 480, 704, 704), 1.0,
                                     cameraWithFocalLength(500, 320, 240));
        module.updateFrameData(++id, good.get());
        ASSERT_EQ(delivered.size(), 1u);
        // The delivered id is the good frame's, not the skipped one's.
        EXPECT_EQ(delivered[0].id, id);
        // Intrinsics for 640 x 480 come from the first good frame, focal length 500, in every
        // round.
        EXPECT_EQ(delivered[0].focalLength.x, 500.0);
        expectPacked(delivered[0].bytes, 640, 480);
        delivered.clear();
    }
}

TEST_F(ARKitCameraFrameInput, AFrameTimeNanosecondsCannotHoldIsDroppedWithALogLine) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Seconds become signed 64-bit nanoseconds: 9.2e9 s is 9.2e18 ns, below the limit of about
    // 9.223e18, while 9.3e9 s and plus or minus 1e10 s overflow, and NaN or infinite times cannot
    // convert at all.
    const struct {
        double seconds;
        bool delivered;
        long long nanoseconds;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
        {infinity, false, 0},
        {-infinity, false, 0},
        {1e10, false, 0},
        {-1e10, false, 0},
        {9.3e9, false, 0},
        {9.2e9, true, 9200000000000000000LL},
        {-9.2e9, true, -9200000000000000000LL},
        {86400.0, true, 86400000000000LL},
    };
    const auto image = makeBiPlanarPixelBuffer(64, 48, 64, 64);
    long id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Cleared per case so `lines` holds only this frame's log.
        ovrix::compat::clearSystemLog();
        const auto frame = frameOf(image, c.seconds, cameraWithFocalLength(50, 32, 24));
        module.updateFrameData(++id, frame.get());
        const std::vector<std::string> lines = ovrix::compat::systemLogLines();
        if (c.delivered) {
            ASSERT_EQ(delivered.size(), 1u);
            EXPECT_EQ(delivered[0].timestamp, c.nanoseconds);
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_TRUE(delivered.empty());
            ASSERT_EQ(lines.size(), 1u);
            // rfind at position 0 checks that the line starts with this prefix, which carries the
            // frame's id.
            EXPECT_EQ(lines[0].rfind("ARKit frame " + std::to_string(id) + " dropped: its time ", 0), 0u) << lines[0];
        }
        delivered.clear();
    }
    ovrix::compat::clearSystemLog();
}

TEST_F(ARKitCameraFrameInput, EveryFrameOfOneSizeReusesOneChunk) {
    const auto frame = frameOf(makeBiPlanarPixelBuffer(64, 48, 128, 128), 0, cameraWithFocalLength(50, 32, 24));
    // The same frame delivered 100 times; every delivery must point to the same bytes, so one
    // buffer serves the whole image size.
    for (long id = 1; id <= 100; ++id) {
        module.updateFrameData(id, frame.get());
    }
    ASSERT_EQ(delivered.size(), 100u);
    for (const Delivered& d : delivered) {
        EXPECT_EQ(d.data, delivered[0].data);
    }
}

TEST_F(ARKitCameraFrameInput, CameraHandOverAndPausesGoToThePlugInAndErrorsToTheCore) {
    int released = 0;
    std::vector<int> errors;
    module.registerOnPluginCameraReleasedHandler([&] { ++released; });
    module.registerOnPluginCameraErrorHandler([&](const ovrix::sdk::Error& e) { errors.push_back(e.getCode()); });
    module.onCameraReleased();
    module.pauseCameraFrameUpdates();
    module.resumeCameraFrameUpdates();
    module.onCameraReleaseFailed(ovrix::sdk::Error(5, "d", "m"));
    // onCameraReleased shows up as "available", pause and resume pass straight through, and
    // onCameraReleaseFailed adds no observer call.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"available", "pause", "resume"}));
    module.releaseCamera();
    module.cameraError(ovrix::sdk::Error(103, "com.ovrix.arkit", "denied"));
    EXPECT_EQ(released, 1);
    // Error 5 from the failed release is not in `errors`; only the 103 passed to cameraError
    // reaches the error handler.
    EXPECT_EQ(errors, std::vector<int>{103});
    // Focus modes cannot be set through this module.
    EXPECT_FALSE(module.setFocusMode(ovrix::sdk::CameraFocusMode::AutoFocus).success);
}

}  // namespace

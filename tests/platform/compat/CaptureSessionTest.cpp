/*
 * Drives the capture classes through the process-wide CaptureRig. Each test scripts a camera and
 * wires a session, a device input and a video data output to a recording delegate on a serial
 * queue. It then makes frames with deliverSample, or with the rig's own clock, and checks what the
 * delegate heard. Because the rig is shared, the fixture resets it before and after every test. It
 * also turns on manual delivery, under which a sample is made only when a test asks for one.
 * Pixel-buffer layout and locks, busy and out-of-buffer drops, session release, concurrent stops
 * and failure notifications are all checked along this same path.
 */
#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/AVCaptureDeviceInput.h"
#include "platform/compat/avfoundation/AVCaptureSession.h"
#include "platform/compat/avfoundation/AVCaptureVideoDataOutput.h"
#include "platform/compat/avfoundation/AVError.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/coremedia/CMSampleBuffer.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/NSNotificationCenter.h"
#include "platform/compat/foundation/NSNumber.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ovrix::compat::CaptureRig;
using ovrix::test::eventually;
using ovrix::test::Gate;

// One frame's step at 30 per second on a nanosecond timescale. Integer division makes it 33333333,
// so the sample at index 2 is expected at 66666666.
constexpr int64_t kNanosecondsAt30 = 1000000000 / 30;

// An output's delegate that keeps what it hears.
class SampleRecorder : public AVCaptureVideoDataOutputSampleBufferDelegate {
public:
    // One delegate call as heard: whether it was a drop, the sample, the connection it came
    // through and the label of the queue it ran on. Holding the sample keeps its pixel buffer lent
    // while the entry lives.
    struct Heard {
        bool dropped = false;
        CMSampleBufferRef sample;
        std::shared_ptr<AVCaptureConnection> connection;
        std::string queue;
    };

    // With responds false no selector is registered, so the output sees a delegate that takes no
    // samples and deliverSample answers no.
    explicit SampleRecorder(bool responds = true) {
        if (responds) {
            addSelector("captureOutput:didOutputSampleBuffer:fromConnection:");
            addSelector("captureOutput:didDropSampleBuffer:fromConnection:");
        }
    }

    void captureOutputDidOutputSampleBuffer(AVCaptureVideoDataOutput*, const CMSampleBufferRef& sample,
                                            const std::shared_ptr<AVCaptureConnection>& connection) override {
        // The entry is stored before onSample runs, so a hook that blocks or re-enters delivery
        // still leaves this sample recorded.
        record(false, sample, connection);
        if (onSample) {
            onSample(sample);
        }
    }
    void captureOutputDidDropSampleBuffer(AVCaptureVideoDataOutput*, const CMSampleBufferRef& sample,
                                          const std::shared_ptr<AVCaptureConnection>& connection) override {
        record(true, sample, connection);
    }

    // Returns a copy taken under the lock, so a test can read it while the delegate queue keeps
    // appending.
    std::vector<Heard> heard() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _heard;
    }
    // Dropping the entries lets go of their samples, which hands their pixel buffers back to the
    // rig, as the lent-buffer test relies on.
    void forget() {
        std::lock_guard<std::mutex> lock(_mutex);
        _heard.clear();
    }

    // Runs in every delivered sample's call; set before samples flow.
    std::function<void(const CMSampleBufferRef&)> onSample;

private:
    void record(bool dropped, const CMSampleBufferRef& sample, const std::shared_ptr<AVCaptureConnection>& connection) {
        std::lock_guard<std::mutex> lock(_mutex);
        // DISPATCH_CURRENT_QUEUE_LABEL asks for the label of the queue this call runs on; tests
        // compare it with test.samples.
        _heard.push_back({dropped, sample, connection, dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL)});
    }

    // Mutable so the const heard() can lock it. It guards _heard between the delegate queue and
    // the test thread.
    mutable std::mutex _mutex;
    std::vector<Heard> _heard;
};

class CaptureSessionTest : public ::testing::Test {
protected:
    // The rig is reset first, so devices, refusals, frame sources, counts and the clock never
    // carry over from another test. Manual delivery is set after the reset, the same order every
    // test uses when it resets on its own.
    void SetUp() override {
        rig().reset();
        rig().setManualDelivery(true);
    }
    void TearDown() override { rig().reset(); }

    // One rig per process; tests reach it here, or through CaptureRig::shared() inside lambdas
    // that capture nothing.
    static CaptureRig& rig() { return CaptureRig::shared(); }

    // Holds the strong references that keep the session running. The release test shows that
    // dropping session stops it.
    struct Running {
        std::shared_ptr<AVCaptureDevice> device;
        std::shared_ptr<AVCaptureSession> session;
        std::shared_ptr<AVCaptureVideoDataOutput> output;
    };

    // A running session of a camera with `format`, its output delivering to `recorder` on `queue`.
    Running runningSession(const std::shared_ptr<SampleRecorder>& recorder, CaptureRig::Format format = {}) {
        Running running;
        CaptureRig::Device script;
        script.uniqueID = "back.1";
        script.localizedName = "Back Camera";
        script.formats = {format};
        running.device = rig().addDevice(script);
        running.session = std::make_shared<AVCaptureSession>();
        running.output = std::make_shared<AVCaptureVideoDataOutput>();
        running.output->setSampleBufferDelegate(recorder, queue);
        // The output was added alone first; the input's arrival is what links them, since an
        // output with no input has no connection.
        running.session->addInput(AVCaptureDeviceInput::deviceInputWithDevice(running.device));
        running.session->addOutput(running.output);
        // Started last, with input and output in place, so the first deliverSample can succeed at
        // once.
        running.session->startRunning();
        return running;
    }

    // A serial queue per fixture instance. dispatch_sync on it with an empty block waits for every
    // delegate call queued so far.
    const dispatch_queue_t queue = dispatch_queue_create("test.samples", DISPATCH_QUEUE_SERIAL);
};

TEST_F(CaptureSessionTest, PixelBuffersAreTwoPlanesWithPaddedRowsReachableOnlyWhileLocked) {
    struct Case {
        int32_t width;
        int32_t height;
        std::size_t chromaWidth;
        std::size_t chromaHeight;
    };
    // Chroma planes are half size rounded up: 641x481 gives 321x241, and 1x1 keeps one chroma
    // sample.
    const Case cases[] = {{1280, 720, 640, 360}, {640, 480, 320, 240}, {641, 481, 321, 241}, {1, 1, 1, 1}};
    for (const Case& c : cases) {
        // Each case resets the rig because runningSession adds another device to it, and turns
        // manual delivery back on as SetUp does.
        rig().reset();
        rig().setManualDelivery(true);
        auto recorder = std::make_shared<SampleRecorder>();
        CaptureRig::Format format;
        format.width = c.width;
        format.height = c.height;
        const Running running = runningSession(recorder, format);
        ASSERT_TRUE(rig().deliverSample());
        const CVPixelBufferRef buffer = CMSampleBufferGetImageBuffer(recorder->heard().at(0).sample);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(CVPixelBufferGetWidth(buffer), static_cast<std::size_t>(c.width));
        EXPECT_EQ(CVPixelBufferGetHeight(buffer), static_cast<std::size_t>(c.height));
        EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), 875704438u);
        EXPECT_TRUE(CVPixelBufferIsPlanar(buffer));
        ASSERT_EQ(CVPixelBufferGetPlaneCount(buffer), 2u);
        EXPECT_EQ(CVPixelBufferGetWidthOfPlane(buffer, 0), static_cast<std::size_t>(c.width));
        EXPECT_EQ(CVPixelBufferGetHeightOfPlane(buffer, 0), static_cast<std::size_t>(c.height));
        EXPECT_EQ(CVPixelBufferGetWidthOfPlane(buffer, 1), c.chromaWidth);
        EXPECT_EQ(CVPixelBufferGetHeightOfPlane(buffer, 1), c.chromaHeight);
        // Bytes a row needs without padding: one per luma pixel, and two per chroma sample in the
        // second plane. At width 1280 that is 1280 for both planes.
        const std::size_t rowBytes[2] = {static_cast<std::size_t>(c.width), 2 * c.chromaWidth};
        for (std::size_t plane = 0; plane < 2; ++plane) {
            const std::size_t bytesPerRow = CVPixelBufferGetBytesPerRowOfPlane(buffer, plane);
            // Padding must add bytes and keep rows 64-byte aligned, so a 1280-byte row becomes at
            // least 1344 and a 1-byte row at least 64.
            EXPECT_GT(bytesPerRow, rowBytes[plane]) << "rows are padded";
            EXPECT_EQ(bytesPerRow % 64, 0u);
            EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(buffer, plane), nullptr) << "unlocked";
        }
        // Index 2 is past the two planes and reads as zero bytes per row.
        EXPECT_EQ(CVPixelBufferGetBytesPerRowOfPlane(buffer, 2), 0u);

        // Black, padding included: luma at the video range's floor, chroma neutral.
        ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        const auto* luma = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
        const auto* chroma = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
        ASSERT_NE(luma, nullptr);
        ASSERT_NE(chroma, nullptr);
        EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(buffer, 2), nullptr);
        EXPECT_EQ(luma[0], 16);
        // bytesPerRow times height, minus one, is the last padding byte of the last row, so black
        // covers the padding as well as the pixels.
        EXPECT_EQ(luma[CVPixelBufferGetBytesPerRowOfPlane(buffer, 0) * c.height - 1], 16);
        EXPECT_EQ(chroma[CVPixelBufferGetBytesPerRowOfPlane(buffer, 1) * c.chromaHeight - 1], 128);
        EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        // With the only lock released the planes are out of reach again.
        EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(buffer, 0), nullptr);
    }
}

TEST_F(CaptureSessionTest, LocksNestAreCountedAndCanBeRefused) {
    auto recorder = std::make_shared<SampleRecorder>();
    const Running running = runningSession(recorder);
    ASSERT_TRUE(rig().deliverSample());
    const CVPixelBufferRef buffer = CMSampleBufferGetImageBuffer(recorder->heard().at(0).sample);
    // A default PixelBufferLocks is the empty state; comparing held with it shows delivery left no
    // lock behind.
    const ovrix::compat::PixelBufferLocks none;
    EXPECT_EQ(ovrix::compat::pixelBufferLocks(buffer).held, none.held);

    // Locks nest: a write lock and then a read-only one leave two held. Releasing the read-only
    // one leaves one, so the base address stays readable.
    EXPECT_EQ(CVPixelBufferLockBaseAddress(buffer, 0), kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    EXPECT_NE(CVPixelBufferGetBaseAddressOfPlane(buffer, 0), nullptr) << "one lock is still held";
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnSuccess);
    // An unlock with nothing held fails and is not counted among unlocks, as the totals below
    // show.
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnError) << "not locked";
    EXPECT_EQ(CVPixelBufferLockBaseAddress(buffer, 4), kCVReturnInvalidArgument);
    EXPECT_EQ(CVPixelBufferLockBaseAddress(nullptr, 0), kCVReturnInvalidArgument);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(nullptr, 0), kCVReturnInvalidArgument);

    // While the refusal is set, every lock attempt returns the scripted code and opens nothing.
    // Setting kCVReturnSuccess lifts it.
    ovrix::compat::refusePixelBufferLocks(buffer, kCVReturnError);
    EXPECT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnError);
    EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(buffer, 0), nullptr);
    ovrix::compat::refusePixelBufferLocks(buffer, kCVReturnSuccess);

    // The refused read-only lock counts only as refused, and the failed and invalid calls count
    // nowhere. That leaves one write lock, one read-only lock, one refusal, two unlocks and none
    // held.
    const ovrix::compat::PixelBufferLocks locks = ovrix::compat::pixelBufferLocks(buffer);
    EXPECT_EQ(locks.writeLocks, 1u);
    EXPECT_EQ(locks.readOnlyLocks, 1u);
    EXPECT_EQ(locks.refusedLocks, 1u);
    EXPECT_EQ(locks.unlocks, 2u);
    EXPECT_EQ(locks.held, 0u);

    // Nil buffers and samples read as nothing.
    EXPECT_EQ(CVPixelBufferGetWidth(nullptr), 0u);
    EXPECT_EQ(CVPixelBufferGetPlaneCount(nullptr), 0u);
    EXPECT_FALSE(CVPixelBufferIsPlanar(nullptr));
    EXPECT_EQ(CMSampleBufferGetImageBuffer(nullptr), nullptr);
    // A nil sample's presentation time is invalid rather than zero.
    EXPECT_FALSE(CMTIME_IS_VALID(CMSampleBufferGetPresentationTimeStamp(nullptr)));
}

TEST_F(CaptureSessionTest, TheSessionTakesOneCameraInputAndOneOutputAndConnectsThem) {
    CaptureRig::Device script;
    script.localizedName = "Back Camera";
    const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(script);
    const auto session = std::make_shared<AVCaptureSession>();
    const std::shared_ptr<AVCaptureDeviceInput> input = AVCaptureDeviceInput::deviceInputWithDevice(device);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->device(), device);
    EXPECT_EQ(input->description(), "<AVCaptureDeviceInput: [Back Camera]>");
    const auto output = std::make_shared<AVCaptureVideoDataOutput>();

    // Refusals are scripted on the rig; while they are set, canAddInput and canAddOutput answer no
    // for any input or output.
    session->beginConfiguration();
    EXPECT_FALSE(session->canAddInput(nullptr));
    EXPECT_FALSE(session->canAddOutput(nullptr));
    rig().setRefusesInputs(true);
    rig().setRefusesOutputs(true);
    EXPECT_FALSE(session->canAddInput(input));
    EXPECT_FALSE(session->canAddOutput(output));
    // Adding what the session refuses raises rather than failing quietly.
    EXPECT_THROW(session->addInput(input), NSException);
    rig().setRefusesInputs(false);
    rig().setRefusesOutputs(false);
    session->addOutput(output);
    // An output added before any input has no connection.
    EXPECT_TRUE(output->connections().empty()) << "no input yet";
    session->addInput(input);
    // Once a camera input is in, another input for the same device and a second output are both
    // refused.
    EXPECT_FALSE(session->canAddInput(AVCaptureDeviceInput::deviceInputWithDevice(device))) << "one camera";
    EXPECT_FALSE(session->canAddOutput(std::make_shared<AVCaptureVideoDataOutput>())) << "one output";
    session->commitConfiguration();
    // Commits are counted per call even without a matching begin, giving one begin and two
    // commits.
    session->commitConfiguration();
    EXPECT_EQ(session->beginConfigurationCount(), 1u);
    EXPECT_EQ(session->commitConfigurationCount(), 2u);

    const std::shared_ptr<AVCaptureConnection> connection = output->connectionWithMediaType(AVMediaTypeVideo);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->output(), output);
    // Only the video media type has a connection.
    EXPECT_EQ(output->connectionWithMediaType("soun"), nullptr);
    session->removeInput(input);
    EXPECT_TRUE(session->inputs().empty());
    // Removing the input also removes its connection.
    EXPECT_EQ(output->connectionWithMediaType(AVMediaTypeVideo), nullptr) << "gone with the input";
    session->addInput(input);
    // Adding the input back makes a fresh connection object, not the earlier one.
    EXPECT_NE(output->connectionWithMediaType(AVMediaTypeVideo), connection) << "a new link";
}

TEST_F(CaptureSessionTest, ADeviceInputIsRefusedWithTheScriptedErrorAndANilDeviceRaises) {
    CaptureRig::Device script;
    // The scripted refusal is what deliverInputWithDevice hands back through its error
    // out-parameter, in place of an input.
    script.inputRefusal = NSError(AVFoundationErrorDomain, -11852, {{NSLocalizedDescriptionKey, std::string("In use")}});
    const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(script);
    NSError error;
    EXPECT_EQ(AVCaptureDeviceInput::deviceInputWithDevice(device, &error), nullptr);
    EXPECT_EQ(error.domain(), AVFoundationErrorDomain);
    EXPECT_EQ(error.code(), -11852);
    EXPECT_EQ(error.localizedDescription(), "In use");
    EXPECT_EQ(AVCaptureDeviceInput::deviceInputWithDevice(device), nullptr) << "without an out-parameter too";
    // A nil device raises instead of returning nil.
    EXPECT_THROW(AVCaptureDeviceInput::deviceInputWithDevice(nullptr), NSException);
}

TEST_F(CaptureSessionTest, AnOutputTakesTheFormatsItCanMakeAndADelegateOnlyWithAQueue) {
    const auto output = std::make_shared<AVCaptureVideoDataOutput>();
    // Late frames are discarded by default.
    EXPECT_TRUE(output->alwaysDiscardsLateVideoFrames());
    output->setAlwaysDiscardsLateVideoFrames(false);
    EXPECT_FALSE(output->alwaysDiscardsLateVideoFrames());
    // Settings start empty.
    EXPECT_EQ(output->videoSettings().count(), 0u);
    const NSDictionary fullRange{{kCVPixelBufferPixelFormatTypeKey, NSNumber(875704422u)}};
    output->setVideoSettings(fullRange);
    // Refused: another pixel format, a format code given as text rather than a number, and a key
    // other than the pixel format.
    const NSDictionary refused[] = {
        {{kCVPixelBufferPixelFormatTypeKey, NSNumber(static_cast<unsigned int>(kCVPixelFormatType_32BGRA))}},
        {{kCVPixelBufferPixelFormatTypeKey, std::string("420v")}},
        {{"Width", NSNumber(1280)}},
    };
    for (const NSDictionary& settings : refused) {
        EXPECT_THROW(output->setVideoSettings(settings), NSException);
    }
    EXPECT_EQ(output->videoSettings().objectOfTypeForKey<NSNumber>(kCVPixelBufferPixelFormatTypeKey)->unsignedIntValue(),
              875704422u)
        << "a refused setting keeps the settings";

    auto recorder = std::make_shared<SampleRecorder>();
    // A delegate without a queue raises. Clearing takes an empty delegate with a null queue.
    EXPECT_THROW(output->setSampleBufferDelegate(recorder, nullptr), NSException);
    output->setSampleBufferDelegate(recorder, queue);
    EXPECT_EQ(output->sampleBufferDelegate(), recorder);
    EXPECT_EQ(output->sampleBufferCallbackQueue(), queue);
    output->setSampleBufferDelegate(std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate>(), nullptr);
    EXPECT_EQ(output->sampleBufferDelegate(), nullptr);

    // The full-range black of an output asking for '420f'.
    auto fullRangeRecorder = std::make_shared<SampleRecorder>();
    const Running running = runningSession(fullRangeRecorder);
    // Settings changed on a running output apply to the next sample made.
    running.output->setVideoSettings(fullRange);
    ASSERT_TRUE(rig().deliverSample());
    const CVPixelBufferRef buffer = CMSampleBufferGetImageBuffer(fullRangeRecorder->heard().at(0).sample);
    EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), 875704422u);
    CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    // Full-range black puts luma at 0, against 16 for the default format in the first test.
    EXPECT_EQ(*static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0)), 0);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
}

TEST_F(CaptureSessionTest, ManualDeliveryHandsEachSampleToTheDelegateOnItsQueueWithTheRigsClock) {
    auto recorder = std::make_shared<SampleRecorder>();
    std::vector<std::size_t> indices;
    // The source is called once per made sample, with the zero-based index and the buffer, while
    // the buffer's planes are open for writing.
    rig().setFrameSource([&indices](std::size_t index, const CVPixelBufferRef& buffer) {
        indices.push_back(index);
        // The planes are reachable while the source writes them.
        auto* luma = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
        ASSERT_NE(luma, nullptr);
        // Writes a marker per sample, 100, 101 and 102, so each delivered buffer can be matched to
        // its index.
        luma[0] = static_cast<uint8_t>(100 + index);
    });
    const Running running = runningSession(recorder);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(rig().deliverSample());
    }
    const std::vector<SampleRecorder::Heard> heard = recorder->heard();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 2}));
    for (std::size_t i = 0; i < heard.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(heard[i].dropped);
        // Each delegate call runs on the output's queue, not on the thread calling deliverSample.
        EXPECT_EQ(heard[i].queue, "test.samples");
        EXPECT_EQ(heard[i].connection, running.output->connectionWithMediaType(AVMediaTypeVideo));
        const CMTime time = CMSampleBufferGetPresentationTimeStamp(heard[i].sample);
        EXPECT_EQ(time.timescale, 1000000000);
        // The rig's clock moves one 30-per-second frame per sample: 0, 33333333, 66666666.
        EXPECT_EQ(time.value, static_cast<int64_t>(i) * kNanosecondsAt30);
        const CVPixelBufferRef buffer = CMSampleBufferGetImageBuffer(heard[i].sample);
        // The source's writing is not counted as a write lock, so the counts hold only the
        // delegate's own locks.
        EXPECT_EQ(ovrix::compat::pixelBufferLocks(buffer).writeLocks, 0u) << "the source's writing is not counted";
        CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        EXPECT_EQ(*static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0)), 100 + i);
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    }
    EXPECT_EQ(rig().sampleCounts().made, 3u);
    EXPECT_EQ(rig().sampleCounts().dropped, 0u);
}

// A caller that delivers the next sample as soon as the last one has arrived must find the output
// free again, not busy finishing the last one.
TEST_F(CaptureSessionTest, BackToBackManualDeliveriesAreNeverDropped) {
    // Counts deliveries without keeping samples, so buffers go back at once. Only an output still
    // busy with the last sample could then drop one.
    struct Counter : AVCaptureVideoDataOutputSampleBufferDelegate {
        Counter() { addSelector("captureOutput:didOutputSampleBuffer:fromConnection:"); }
        void captureOutputDidOutputSampleBuffer(AVCaptureVideoDataOutput*, const CMSampleBufferRef&,
                                                const std::shared_ptr<AVCaptureConnection>&) override {
            ++samples;
        }
        std::atomic<int> samples{0};
    };
    const auto counter = std::make_shared<Counter>();
    const auto recorder = std::make_shared<SampleRecorder>();
    const Running running = runningSession(recorder);
    // Replaces the recorder as delegate; the recorder only served to build the session.
    running.output->setSampleBufferDelegate(counter, queue);
    constexpr int kSamples = 300;
    int delivered = 0;
    for (int i = 0; i < kSamples; ++i) {
        // deliverSample answers true only when the delegate took the sample.
        delivered += rig().deliverSample() ? 1 : 0;
    }
    EXPECT_EQ(delivered, kSamples);
    EXPECT_EQ(counter->samples.load(), kSamples);
    EXPECT_EQ(rig().sampleCounts().dropped, 0u);
}

TEST_F(CaptureSessionTest, DeliverSampleAnswersNoWhenNothingTakesTheSample) {
    // Registers no selectors, so the output treats it as a delegate that takes no samples.
    const auto silent = std::make_shared<SampleRecorder>(false);
    struct Case {
        const char* name;
        std::function<void(const Running&, std::shared_ptr<SampleRecorder>&)> change;
    };
    const Case cases[] = {
        {"the session stopped", [](const Running& r, auto&) { r.session->stopRunning(); }},
        {"no camera input", [](const Running& r, auto&) { r.session->removeInput(r.session->inputs().front()); }},
        {"no delegate",
         [](const Running& r, auto&) {
             r.output->setSampleBufferDelegate(std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate>(), nullptr);
         }},
        {"the delegate was let go", [](const Running&, std::shared_ptr<SampleRecorder>& recorder) { recorder.reset(); }},
        {"a delegate that does not take samples",
         [&](const Running& r, auto&) { r.output->setSampleBufferDelegate(silent, queue); }},
    };
    // Before any session exists there is nothing to deliver to.
    EXPECT_FALSE(rig().deliverSample()) << "no session";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig().reset();
        rig().setManualDelivery(true);
        auto recorder = std::make_shared<SampleRecorder>();
        const Running running = runningSession(recorder);
        // recorder is passed by reference so the let-go case can drop the only strong reference.
        // The output holds the delegate through a weak_ptr.
        c.change(running, recorder);
        EXPECT_FALSE(rig().deliverSample());
        // After the let-go case recorder is null, so there is nothing to inspect.
        if (recorder) {
            EXPECT_TRUE(recorder->heard().empty());
        }
    }

    // Asked on the delegate's own queue, the delivery would wait for itself.
    rig().reset();
    rig().setManualDelivery(true);
    auto recorder = std::make_shared<SampleRecorder>();
    std::string refusal;
    // Re-entering deliverSample from the delegate's own queue would wait on that queue. The rig
    // throws a logic_error instead; it is caught here so the outer delivery still completes.
    recorder->onSample = [&refusal](const CMSampleBufferRef&) {
        try {
            CaptureRig::shared().deliverSample();
        } catch (const std::logic_error& e) {
            refusal = e.what();
        }
    };
    const Running running = runningSession(recorder);
    EXPECT_TRUE(rig().deliverSample());
    EXPECT_NE(refusal.find("would wait for the queue it runs on"), std::string::npos) << refusal;
}

TEST_F(CaptureSessionTest, ASampleComingWhileTheDelegateIsBusyIsDroppedAndToldAfterwards) {
    auto recorder = std::make_shared<SampleRecorder>();
    Gate inside;
    Gate proceed;
    // Holds the delegate inside the first sample: inside tells the test it arrived, and proceed
    // lets it return.
    recorder->onSample = [&](const CMSampleBufferRef&) {
        inside.open();
        proceed.wait();
    };
    const Running running = runningSession(recorder);
    // Runs on another thread because deliverSample waits until the delegate has returned.
    auto first = std::async(std::launch::async, [] { return CaptureRig::shared().deliverSample(); });
    inside.wait();
    // Both further samples come while the delegate is busy, so each is dropped and deliverSample
    // answers no.
    EXPECT_FALSE(rig().deliverSample()) << "the delegate still has the first";
    EXPECT_FALSE(rig().deliverSample());
    proceed.open();
    EXPECT_TRUE(first.get());
    // Waits for the drop notices queued behind the first sample before reading what was heard.
    dispatch_sync(queue, [] {});
    const std::vector<SampleRecorder::Heard> heard = recorder->heard();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_FALSE(heard[0].dropped);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(heard[i].dropped);
        // Dropped samples carry no image buffer but keep their place on the clock: the second sits
        // at 33333333, the third at 66666666.
        EXPECT_EQ(CMSampleBufferGetImageBuffer(heard[i].sample), nullptr);
        EXPECT_EQ(CMSampleBufferGetPresentationTimeStamp(heard[i].sample).value, static_cast<int64_t>(i) * kNanosecondsAt30);
        EXPECT_EQ(heard[i].queue, "test.samples");
    }
    EXPECT_EQ(rig().sampleCounts().made, 3u);
    EXPECT_EQ(rig().sampleCounts().dropped, 2u);
    // The output takes samples again.
    recorder->onSample = nullptr;
    EXPECT_TRUE(rig().deliverSample());
}

TEST_F(CaptureSessionTest, WhenEveryPixelBufferIsLentTheNextSampleIsDropped) {
    auto recorder = std::make_shared<SampleRecorder>();
    const Running running = runningSession(recorder);
    // The recorder keeps every sample, and so every pixel buffer.
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(rig().deliverSample()) << i;
    }
    EXPECT_FALSE(rig().deliverSample());
    // The drop notice is queued; this waits for it before checking.
    dispatch_sync(queue, [] {});
    EXPECT_EQ(rig().sampleCounts().dropped, 1u);
    EXPECT_TRUE(recorder->heard().back().dropped);
    // Forgetting the samples releases their buffers, so the next delivery succeeds.
    recorder->forget();
    EXPECT_TRUE(rig().deliverSample()) << "the buffers came back";
}

TEST_F(CaptureSessionTest, AReleasedRunningSessionStopsAtOnceWithoutWaitingForTheDelegateQueue) {
    auto recorder = std::make_shared<SampleRecorder>();
    Running running = runningSession(recorder);
    Gate proceed;
    // Blocks the delegate queue so the next sample waits in it undelivered.
    dispatch_async(queue, [&proceed] { proceed.wait(); });
    auto delivered = std::async(std::launch::async, [] { return CaptureRig::shared().deliverSample(); });
    // made reaches 1 once the sample is made and queued, while its delivery stays blocked.
    ASSERT_TRUE(eventually([] { return CaptureRig::shared().sampleCounts().made == 1; }));
    // The queue is held, and the sample waits in it: the release must not wait for it.
    const std::weak_ptr<AVCaptureSession> released = running.session;
    running.session.reset();
    // With the output gone too, only the device, the recorder and the queued work remain. The
    // session must still be destroyed.
    running.output.reset();
    ASSERT_TRUE(eventually([&] { return released.expired(); }));
    // The released session no longer runs, so a new delivery has nothing to go to.
    EXPECT_FALSE(rig().deliverSample()) << "nothing runs";
    proceed.open();
    EXPECT_TRUE(delivered.get()) << "the sample already on its way still arrives";
    EXPECT_EQ(recorder->heard().size(), 1u);
}

TEST_F(CaptureSessionTest, ASessionLetGoWhileAnotherStopsEndsWithoutADeadlock) {
    // A stop looks through the running sessions. One let go on another thread meanwhile may lose
    // its last owner to that look, and then its end stops it from inside the stop. A deadlock
    // holds the rig's lock for ever (the fixture's tear-down would wait on it too), so the work
    // runs on a thread of its own with a time limit.
    ovrix::test::runOnOwnThread([] {
        const auto kept = std::make_shared<AVCaptureSession>();
        std::atomic<bool> done{false};
        std::atomic<int> stops{0};
        std::thread stopper([&] {
            while (!done.load()) {
                kept->startRunning();
                kept->stopRunning();
                ++stops;
            }
        });
        // Both sides many times over, whichever thread starts first.
        for (int k = 0; k < 20000 || stops.load() < 20000; ++k) {
            // Each temporary session is started and released within this statement, so its end can
            // fall inside the stopper's stop.
            std::make_shared<AVCaptureSession>()->startRunning();
        }
        done = true;
        stopper.join();
    });
    // No session runs afterwards: the kept one was last stopped, and the temporaries are gone.
    EXPECT_FALSE(rig().sessionRunning());
}

TEST_F(CaptureSessionTest, InRealTimeASessionMakesASampleEveryFrameDurationUntilItStops) {
    // Real-time delivery: the rig makes samples on its own at the format's frame rate.
    rig().setManualDelivery(false);
    CaptureRig::Format format;
    format.maxFrameRate = 60;
    auto recorder = std::make_shared<SampleRecorder>();
    Running running = runningSession(recorder, format);
    ASSERT_TRUE(eventually([&] { return recorder->heard().size() >= 3; }));
    running.session->stopRunning();
    // Read right after the stop; the check below expects no sample to be made after it.
    const std::size_t made = rig().sampleCounts().made;
    // Lets queued deliveries and drop notices land before reading what was heard.
    dispatch_sync(queue, [] {});
    const std::vector<SampleRecorder::Heard> heard = recorder->heard();
    for (std::size_t i = 0; i < heard.size(); ++i) {
        // Every sample made is delivered or dropped, each a frame of 1/60 s after the previous one.
        EXPECT_EQ(CMSampleBufferGetPresentationTimeStamp(heard[i].sample).value % (1000000000 / 60), 0) << i;
    }
    EXPECT_EQ(heard.size(), made);
    // 50 ms is three frame durations at 60 per second, so a sample made after the stop would show
    // in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig().sampleCounts().made, made) << "no sample after the stop";
}

TEST_F(CaptureSessionTest, AFailedSessionStopsThenPostsItsErrorOnce) {
    auto recorder = std::make_shared<SampleRecorder>();
    const Running running = runningSession(recorder);
    const auto center = NSNotificationCenter::defaultCenter();
    std::vector<NSNotification> posted;
    bool runningWhenPosted = true;
    // Records each post, and whether the session was still running at that moment.
    const std::shared_ptr<NSObject> observer = center->addObserverForName(
        std::string(AVCaptureSessionRuntimeErrorNotification), nullptr, nullptr, [&](const NSNotification& n) {
            posted.push_back(n);
            runningWhenPosted = running.session->isRunning();
        });
    const NSError error(AVFoundationErrorDomain, -11819, {{NSLocalizedDescriptionKey, std::string("Media services reset")}});
    // The first failure stops the running session and posts. The second finds nothing running and
    // answers no.
    EXPECT_TRUE(rig().failSession(error));
    EXPECT_FALSE(rig().failSession(error)) << "nothing runs any more";
    center->removeObserver(observer);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FALSE(runningWhenPosted);
    EXPECT_EQ(posted[0].object(), running.session);
    // The error travels in userInfo under AVCaptureSessionErrorKey.
    const NSError* carried = posted[0].userInfo().objectOfTypeForKey<NSError>(AVCaptureSessionErrorKey);
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried->code(), -11819);
    EXPECT_EQ(carried->localizedDescription(), "Media services reset");
    EXPECT_FALSE(rig().deliverSample());
}

TEST_F(CaptureSessionTest, AResetForgetsTheSessionScript) {
    auto recorder = std::make_shared<SampleRecorder>();
    // Paints luma 200, so a later black frame shows the reset dropped this source.
    rig().setFrameSource([](std::size_t, const CVPixelBufferRef& buffer) {
        *static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0)) = 200;
    });
    {
        // This session is released at the end of the block, before the reset.
        const Running running = runningSession(recorder);
        ASSERT_TRUE(rig().deliverSample());
        ASSERT_TRUE(rig().deliverSample());
    }
    rig().setRefusesInputs(true);
    rig().setRefusesOutputs(true);
    // The reset clears the refusals, the frame source, the counts and the clock.
    rig().reset();
    EXPECT_EQ(rig().sampleCounts().made, 0u);
    // The recorder is reused, so its entries from the first session are dropped.
    recorder->forget();
    rig().setManualDelivery(true);
    const Running running = runningSession(recorder);
    ASSERT_TRUE(rig().deliverSample()) << "inputs and outputs are accepted again";
    const CMSampleBufferRef sample = recorder->heard().at(0).sample;
    EXPECT_EQ(CMSampleBufferGetPresentationTimeStamp(sample).value, 0) << "the clock starts again";
    const CVPixelBufferRef buffer = CMSampleBufferGetImageBuffer(sample);
    CVPixelBufferLockBaseAddress(buffer, 0);
    EXPECT_EQ(*static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0)), 16) << "black again";
    CVPixelBufferUnlockBaseAddress(buffer, 0);
}

}  // namespace

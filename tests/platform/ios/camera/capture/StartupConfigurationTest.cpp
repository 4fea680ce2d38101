/*
 * Tests OXStartupConfiguration: its defaults, copy and transfer, the mapping between resolution
 * codes and session presets, when its own settings win, and how it resolves per-camera settings
 * against a simulated capture rig. RecordingConfiguration overrides the probe
 * captureDeviceAtPosition to log every candidate and the rig's answer, so tests can check the
 * order of tries and not just the result. The StartupConfiguration fixture adds cameras with
 * chosen formats to the rig, and looping tests call startOver() before each case so cameras don't
 * pile up. setAutomatic sets resolution code 4 with an infinite target frame rate; with those
 * values resolution tries candidates instead of copying fixed values.
 */
#include "platform/compat/avfoundation/AVCaptureSessionPreset.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/ios/camera/capture/OXExternalCMMotionManagerDataAccessMode.h"
#include "platform/ios/camera/capture/OXStartupConfiguration.h"
#include "tests/platform/ios/support/CaptureRigFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ovrix::compat::CaptureRig;

constexpr FourCharCode kFullRange = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
// A camera offering only this range, and no full-range format, falls back to the defaults in the
// fallback test below.
constexpr FourCharCode kVideoRange = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;

// Compares the durations' values rather than their fields, so 2/60 and 1/30 count as the same
// duration.
bool sameDuration(CMTime a, CMTime b) {
    return CMTimeCompare(a, b) == 0;
}

// All zero: the per-camera frame rates before anything was resolved.
bool isAllZeroTime(CMTime time) {
    // Field by field on purpose: a resolved zero such as CMTimeMake(0, 30) carries a timescale and
    // valid flags, so it would not match.
    return time.value == 0 && time.timescale == 0 && time.flags == 0 && time.epoch == 0;
}

// One try of a camera: position, preset and frame rate (frames a second of a 1/n duration).
struct CameraTry {
    AVCaptureDevicePosition position;
    std::string preset;
    // The timescale of the probe's duration; since every candidate's value is 1, a 1/60 s duration
    // is recorded as 60.
    int32_t framesPerSecond;

    // Lets EXPECT_EQ compare whole vectors of tries in order.
    bool operator==(const CameraTry& other) const {
        return position == other.position && preset == other.preset && framesPerSecond == other.framesPerSecond;
    }
};

// Lets gtest print a mismatching try as its three fields.
std::ostream& operator<<(std::ostream& out, const CameraTry& t) {
    return out << "(" << t.position << ", " << t.preset << ", " << t.framesPerSecond << ")";
}

// Records every camera it tries, and what the rig answered.
class RecordingConfiguration : public OXStartupConfiguration {
public:
    // Checks the candidate's form, records it before forwarding, then stores the base class's rig
    // answer, so tries and answers stay index-aligned.
    bool captureDeviceAtPosition(AVCaptureDevicePosition position, const AVCaptureSessionPreset& preset,
                                 CMTime frameRate) const override {
        EXPECT_EQ(frameRate.value, 1) << "every candidate rate is one frame's duration";
        tries.push_back({position, preset, frameRate.timescale});
        const bool supported = OXStartupConfiguration::captureDeviceAtPosition(position, preset, frameRate);
        answers.push_back(supported);
        return supported;
    }

    // Keeps the order of the tries, so a test can count or compare one camera's candidates without
    // the other's.
    std::vector<CameraTry> triesAt(AVCaptureDevicePosition position) const {
        std::vector<CameraTry> at;
        for (const CameraTry& t : tries) {
            if (t.position == position) {
                at.push_back(t);
            }
        }
        return at;
    }

    // Mutable because the overridden probe is const.
    mutable std::vector<CameraTry> tries;
    mutable std::vector<bool> answers;
};

// Code 4 maps to the 640x480 preset, but paired with an infinite frame rate the resolver tries the
// full candidate list of the test at the end of this file.
void setAutomatic(OXStartupConfiguration& configuration) {
    configuration.setCaptureDeviceResolution(4);
    configuration.setTargetFrameRate(kCMTimePositiveInfinity);
}

class StartupConfiguration : public ovrix::test::CaptureRigFixture {
protected:
    // The id defaults to "front" or "back", so a second camera at one position needs its own id,
    // as the last test gives.
    void addCamera(AVCaptureDevicePosition position, std::vector<CaptureRig::Format> formats,
                   const std::string& id = "") {
        const char* named = position == AVCaptureDevicePositionFront ? "front" : "back";
        CaptureRig::Device device = camera(id.empty() ? named : id, position);
        device.formats = std::move(formats);
        rig().addDevice(std::move(device));
    }
};

TEST(OXStartupConfiguration, StartsWithTheCameraDefaults) {
    const OXStartupConfiguration configuration;
    EXPECT_EQ(configuration.captureDeviceResolution(), 1u);
    EXPECT_EQ(configuration.captureDevicePosition(), AVCaptureDevicePositionBack);
    EXPECT_EQ(configuration.captureDeviceFocusMode(), 2);
    EXPECT_EQ(configuration.captureDeviceFocusDistance(), -1.0f);
    EXPECT_EQ(configuration.captureDeviceFocusRangeRestriction(), 0);
    // The default target frame rate is 1/30 s, so 30 frames a second.
    EXPECT_EQ(configuration.targetFrameRate().value, 1);
    EXPECT_EQ(configuration.targetFrameRate().timescale, 30);
    EXPECT_TRUE(CMTIME_IS_NUMERIC(configuration.targetFrameRate()));
    EXPECT_FALSE(configuration.shouldExcludeBinnedVideoFormats());
    EXPECT_FALSE(configuration.shouldUseSystemDeviceSensorCalibrationDisplay());
    EXPECT_EQ(configuration.externalCMMotionManagerDataAccessMode(), nullptr);
    // Per-camera values stay zero until resolveCaptureDeviceSettings fills them.
    EXPECT_EQ(configuration.backCaptureDeviceResolution(), 0u);
    EXPECT_EQ(configuration.frontCaptureDeviceResolution(), 0u);
    EXPECT_TRUE(isAllZeroTime(configuration.backCaptureDeviceTargetFrameRate()));
    EXPECT_TRUE(isAllZeroTime(configuration.frontCaptureDeviceTargetFrameRate()));
    // The zero per-camera values read as the smallest preset.
    EXPECT_EQ(configuration.maxBackCaptureDevicePreset(), AVCaptureSessionPreset640x480);
    EXPECT_EQ(configuration.maxFrontCaptureDevicePreset(), AVCaptureSessionPreset640x480);
}

// Every setting changed from its default, the per-camera values and a motion mode included.
void changeEverything(OXStartupConfiguration& configuration) {
    // Each value differs from its default, so a setting that a copy or transfer dropped would show
    // up as a mismatch.
    configuration.setCaptureDeviceResolution(3);
    configuration.setCaptureDevicePosition(AVCaptureDevicePositionFront);
    configuration.setCaptureDeviceFocusMode(0);
    configuration.setCaptureDeviceFocusDistance(0.25f);
    configuration.setCaptureDeviceFocusRangeRestriction(2);
    configuration.setTargetFrameRate(CMTimeMake(1, 60));
    configuration.setShouldExcludeBinnedVideoFormats(true);
    configuration.setShouldUseSystemDeviceSensorCalibrationDisplay(true);
    // A non-null mode, so the copy test can see that it is not carried over.
    configuration.setExternalCMMotionManagerDataAccessMode(std::make_shared<OXExternalCMMotionManagerDataAccessMode>());
    configuration.setBackCaptureDeviceResolution(2);
    configuration.setBackCaptureDeviceTargetFrameRate(CMTimeMake(1, 60));
    configuration.setFrontCaptureDeviceResolution(3);
    configuration.setFrontCaptureDeviceTargetFrameRate(CMTimeMake(1, 30));
}

// Only the settings both copy and transfer carry; the per-camera values and the motion mode are
// checked per test because the two treat them differently.
void expectSameCameraSettings(const OXStartupConfiguration& copy, const OXStartupConfiguration& original) {
    EXPECT_EQ(copy.captureDeviceResolution(), original.captureDeviceResolution());
    EXPECT_EQ(copy.captureDevicePosition(), original.captureDevicePosition());
    EXPECT_EQ(copy.captureDeviceFocusMode(), original.captureDeviceFocusMode());
    EXPECT_EQ(copy.captureDeviceFocusDistance(), original.captureDeviceFocusDistance());
    EXPECT_EQ(copy.captureDeviceFocusRangeRestriction(), original.captureDeviceFocusRangeRestriction());
    EXPECT_TRUE(sameDuration(copy.targetFrameRate(), original.targetFrameRate()));
    EXPECT_EQ(copy.shouldExcludeBinnedVideoFormats(), original.shouldExcludeBinnedVideoFormats());
    EXPECT_EQ(copy.shouldUseSystemDeviceSensorCalibrationDisplay(),
              original.shouldUseSystemDeviceSensorCalibrationDisplay());
}

TEST(OXStartupConfiguration, ACopyKeepsEverySettingButTheMotionDataAccessMode) {
    OXStartupConfiguration original;
    changeEverything(original);
    const std::shared_ptr<OXStartupConfiguration> copy = original.copy();
    ASSERT_NE(copy, nullptr);
    // A separate object, not the original handed back.
    EXPECT_NE(copy.get(), &original);
    expectSameCameraSettings(*copy, original);
    EXPECT_EQ(copy->backCaptureDeviceResolution(), 2u);
    EXPECT_TRUE(sameDuration(copy->backCaptureDeviceTargetFrameRate(), CMTimeMake(1, 60)));
    EXPECT_EQ(copy->frontCaptureDeviceResolution(), 3u);
    EXPECT_TRUE(sameDuration(copy->frontCaptureDeviceTargetFrameRate(), CMTimeMake(1, 30)));
    // The copy drops the motion mode while the original keeps it.
    EXPECT_EQ(copy->externalCMMotionManagerDataAccessMode(), nullptr);
    ASSERT_NE(original.externalCMMotionManagerDataAccessMode(), nullptr);

    // The copy is independent of its original.
    copy->setCaptureDeviceResolution(1);
    EXPECT_EQ(original.captureDeviceResolution(), 3u);
}

// Transfer copies the shared camera settings but keeps the destination's own per-camera values and
// motion mode.
TEST(OXStartupConfiguration, ATransferLeavesTheDestinationsPerCameraValuesAndMotionMode) {
    OXStartupConfiguration source;
    changeEverything(source);
    OXStartupConfiguration destination;
    destination.setBackCaptureDeviceResolution(1);
    destination.setBackCaptureDeviceTargetFrameRate(CMTimeMake(1, 30));
    const auto destinationMode = std::make_shared<OXExternalCMMotionManagerDataAccessMode>();
    destination.setExternalCMMotionManagerDataAccessMode(destinationMode);

    OXStartupConfiguration::transferStartupConfiguration(source, destination);
    expectSameCameraSettings(destination, source);
    EXPECT_EQ(destination.backCaptureDeviceResolution(), 1u);
    EXPECT_TRUE(sameDuration(destination.backCaptureDeviceTargetFrameRate(), CMTimeMake(1, 30)));
    // The destination never set its front values, and the source's front 3 and 1/30 were not
    // transferred.
    EXPECT_EQ(destination.frontCaptureDeviceResolution(), 0u);
    EXPECT_TRUE(isAllZeroTime(destination.frontCaptureDeviceTargetFrameRate()));
    EXPECT_EQ(destination.externalCMMotionManagerDataAccessMode(), destinationMode);
}

// Only codes 2 and 3 give larger presets; every other code, 0, 4, 5 and NSUIntegerMax included,
// gives 640x480, and the per-camera max presets follow the same mapping.
TEST(OXStartupConfiguration, TurnsResolutionCodesIntoPresetsAndBack) {
    struct CodeCase {
        NSUInteger code;
        const char* preset;
    };
    const CodeCase codes[] = {
        {0, AVCaptureSessionPreset640x480},  {1, AVCaptureSessionPreset640x480},
        {2, AVCaptureSessionPreset1280x720}, {3, AVCaptureSessionPreset1920x1080},
        {4, AVCaptureSessionPreset640x480},  {5, AVCaptureSessionPreset640x480},
        {NSUIntegerMax, AVCaptureSessionPreset640x480},
    };
    for (const CodeCase& c : codes) {
        EXPECT_EQ(OXStartupConfiguration::convertCaptureDeviceResolutionToCaptureDevicePreset(c.code), c.preset)
            << "code " << c.code;
        OXStartupConfiguration configuration;
        configuration.setCaptureDeviceResolution(c.code);
        configuration.setBackCaptureDeviceResolution(c.code);
        configuration.setFrontCaptureDeviceResolution(c.code);
        EXPECT_EQ(configuration.convertedCaptureDevicePreset(), c.preset) << "code " << c.code;
        EXPECT_EQ(configuration.maxBackCaptureDevicePreset(), c.preset) << "code " << c.code;
        EXPECT_EQ(configuration.maxFrontCaptureDevicePreset(), c.preset) << "code " << c.code;
    }

    struct PresetCase {
        std::string preset;
        NSUInteger code;
    };
    // The reverse only recognises the exact 1280x720 and 1920x1080 strings; any other string, a
    // differently cased spelling included, gives code 1.
    const PresetCase presets[] = {
        {AVCaptureSessionPreset640x480, 1},
        {AVCaptureSessionPreset1280x720, 2},
        {AVCaptureSessionPreset1920x1080, 3},
        {AVCaptureSessionPreset352x288, 1},
        {"AVCaptureSessionPresetHigh", 1},
        {"avcapturesessionpreset1280x720", 1},
        {"", 1},
    };
    for (const PresetCase& c : presets) {
        EXPECT_EQ(OXStartupConfiguration::convertCaptureDevicePresetToCaptureDeviceResolution(c.preset), c.code)
            << c.preset;
    }
}

// A fixed code or duration wins over the argument; once automatic, the argument passes through
// unchanged.
TEST(OXStartupConfiguration, PrefersItsOwnSettingsUnlessTheyAreAutomatic) {
    OXStartupConfiguration configuration;
    configuration.setCaptureDeviceResolution(2);
    configuration.setTargetFrameRate(CMTimeMake(1, 30));
    EXPECT_EQ(configuration.preferredCaptureDevicePreset(AVCaptureSessionPreset1920x1080),
              AVCaptureSessionPreset1280x720);
    EXPECT_TRUE(sameDuration(configuration.preferredTargetFrameRate(CMTimeMake(1, 60)), CMTimeMake(1, 30)));

    setAutomatic(configuration);
    EXPECT_EQ(configuration.preferredCaptureDevicePreset(AVCaptureSessionPreset1920x1080),
              AVCaptureSessionPreset1920x1080);
    EXPECT_TRUE(sameDuration(configuration.preferredTargetFrameRate(CMTimeMake(1, 60)), CMTimeMake(1, 60)));
}

// Fixed values are copied to both cameras without one probe, even to the front one, which the rig
// doesn't have.
TEST_F(StartupConfiguration, FixedSettingsAreCopiedToBothCamerasWithoutTryingOne) {
    addCamera(AVCaptureDevicePositionBack, {captureFormat(kFullRange, 1920, 1080, 60)});
    RecordingConfiguration configuration;
    configuration.setCaptureDeviceResolution(3);
    configuration.setTargetFrameRate(CMTimeMake(1, 30));
    configuration.resolveCaptureDeviceSettings();

    EXPECT_TRUE(configuration.tries.empty());
    EXPECT_EQ(configuration.captureDeviceResolution(), 3u);
    EXPECT_TRUE(sameDuration(configuration.targetFrameRate(), CMTimeMake(1, 30)));
    EXPECT_EQ(configuration.backCaptureDeviceResolution(), 3u);
    EXPECT_EQ(configuration.frontCaptureDeviceResolution(), 3u);
    EXPECT_TRUE(sameDuration(configuration.backCaptureDeviceTargetFrameRate(), CMTimeMake(1, 30)));
    EXPECT_TRUE(sameDuration(configuration.frontCaptureDeviceTargetFrameRate(), CMTimeMake(1, 30)));
}

// The candidate order is 1080 at 60, 720 at 60, 1080 at 30, 720 at 30, then 640x480 at 60 and at
// 30; the first candidate the back camera supports wins.
TEST_F(StartupConfiguration, AutomaticSettingsTakeTheFirstSupportedPairOfEachCamera) {
    struct Case {
        const char* name;
        std::vector<CaptureRig::Format> back;
        NSUInteger resolution;
        int32_t framesPerSecond;
    };
    const Case cases[] = {
        {"1080p reaches 30, 720p reaches 60",
         {captureFormat(kFullRange, 1920, 1080, 30), captureFormat(kFullRange, 1280, 720, 60)},
         2,
         60},
        {"1080p reaches 30, 720p only 30",
         {captureFormat(kFullRange, 1920, 1080, 30), captureFormat(kFullRange, 1280, 720, 30)},
         3,
         30},
        {"1080p reaches 60",
         {captureFormat(kFullRange, 1280, 720, 60), captureFormat(kFullRange, 1920, 1080, 60)},
         3,
         60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        addCamera(AVCaptureDevicePositionBack, c.back);
        RecordingConfiguration configuration;
        setAutomatic(configuration);
        configuration.resolveCaptureDeviceSettings();

        EXPECT_EQ(configuration.backCaptureDeviceResolution(), c.resolution);
        EXPECT_TRUE(sameDuration(configuration.backCaptureDeviceTargetFrameRate(), CMTimeMake(1, c.framesPerSecond)));
        // The configured camera is the back one.
        EXPECT_EQ(configuration.captureDeviceResolution(), c.resolution);
        EXPECT_TRUE(sameDuration(configuration.targetFrameRate(), CMTimeMake(1, c.framesPerSecond)));
        // No front camera: its values stay as they were.
        EXPECT_EQ(configuration.frontCaptureDeviceResolution(), 0u);
        EXPECT_TRUE(isAllZeroTime(configuration.frontCaptureDeviceTargetFrameRate()));
        // With no front camera, all six front candidates are tried and fail.
        EXPECT_EQ(configuration.triesAt(AVCaptureDevicePositionFront).size(), 6u);
    }
}

TEST_F(StartupConfiguration, AFrontCameraOfOnlyTheSmallestSizeIsFoundAtTheLastTry) {
    addCamera(AVCaptureDevicePositionBack, {captureFormat(kFullRange, 1920, 1080, 60)});
    addCamera(AVCaptureDevicePositionFront, {captureFormat(kFullRange, 640, 480, 30)});
    RecordingConfiguration configuration;
    setAutomatic(configuration);
    configuration.setCaptureDevicePosition(AVCaptureDevicePositionFront);
    configuration.resolveCaptureDeviceSettings();

    // Only the sixth candidate, 640x480 at 30, matches the front camera, which gives code 1 and
    // 1/30.
    EXPECT_EQ(configuration.frontCaptureDeviceResolution(), 1u);
    EXPECT_TRUE(sameDuration(configuration.frontCaptureDeviceTargetFrameRate(), CMTimeMake(1, 30)));
    EXPECT_EQ(configuration.backCaptureDeviceResolution(), 3u);
    EXPECT_TRUE(sameDuration(configuration.backCaptureDeviceTargetFrameRate(), CMTimeMake(1, 60)));
    // The configured position is front, so the overall settings follow the front camera and not
    // the back's 1080 at 60.
    EXPECT_EQ(configuration.captureDeviceResolution(), 1u);
    EXPECT_TRUE(sameDuration(configuration.targetFrameRate(), CMTimeMake(1, 30)));

    // Back once (found at once), then front twice (for its own values and as the configured
    // camera), each time after five failed tries.
    const std::vector<bool> frontAnswers{false, false, false, false, false, true};
    std::vector<bool> expected{true};
    expected.insert(expected.end(), frontAnswers.begin(), frontAnswers.end());
    expected.insert(expected.end(), frontAnswers.begin(), frontAnswers.end());
    EXPECT_EQ(configuration.answers, expected);
}

// A fixed code replaces the preset in each candidate and a fixed duration replaces the rate, while
// the six-try order stays the same.
TEST_F(StartupConfiguration, TriesTheCandidatesInOrderWithFixedSettingsReplacingTheirs) {
    const char* fullHD = AVCaptureSessionPreset1920x1080;
    const char* hd = AVCaptureSessionPreset1280x720;
    const char* sd = AVCaptureSessionPreset640x480;
    constexpr auto back = AVCaptureDevicePositionBack;
    struct Case {
        NSUInteger resolution;
        CMTime frameRate;
        std::vector<CameraTry> tries;
    };
    const Case cases[] = {
        {4, kCMTimePositiveInfinity,
         {{back, fullHD, 60}, {back, hd, 60}, {back, fullHD, 30}, {back, hd, 30}, {back, sd, 60}, {back, sd, 30}}},
        {2, kCMTimePositiveInfinity,
         {{back, hd, 60}, {back, hd, 60}, {back, hd, 30}, {back, hd, 30}, {back, hd, 60}, {back, hd, 30}}},
        {4, CMTimeMake(1, 30),
         {{back, fullHD, 30}, {back, hd, 30}, {back, fullHD, 30}, {back, hd, 30}, {back, sd, 30}, {back, sd, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "resolution " << c.resolution);
        // No camera at all: every try fails.
        RecordingConfiguration configuration;
        configuration.setCaptureDeviceResolution(c.resolution);
        configuration.setTargetFrameRate(c.frameRate);
        // Sentinels that show the outputs are left untouched when every try fails.
        NSUInteger resolution = 77;
        CMTime frameRate = CMTimeMake(7, 7);
        EXPECT_FALSE(configuration.resolveAutomaticCaptureDeviceSettingsForCaptureDevicePosition(back, &resolution,
                                                                                              &frameRate));
        EXPECT_EQ(configuration.tries, c.tries);
        EXPECT_EQ(resolution, 77u);
        EXPECT_EQ(frameRate.value, 7);
    }
}

// When no candidate qualifies, the configured camera falls back to code 1 at 1/30, while both
// per-camera values stay at zero.
TEST_F(StartupConfiguration, WithoutAQualifyingFormatTheConfiguredCameraFallsBackTo640x480At30) {
    struct Case {
        const char* name;
        std::vector<CaptureRig::Format> formats;
        bool excludeBinned;
    };
    // Each case fails differently: only video-range formats, only binned formats when those are
    // excluded, a format with no frame rate, and a width that matches no preset.
    const Case cases[] = {
        {"'420v' formats only",
         {captureFormat(kVideoRange, 1920, 1080, 60), captureFormat(kVideoRange, 640, 480, 30)},
         false},
        {"binned formats excluded",
         {captureFormat(kFullRange, 1920, 1080, 60, true), captureFormat(kFullRange, 640, 480, 30, true)},
         true},
        {"no frame-rate range", {captureFormat(kFullRange, 1280, 720, 0)}, false},
        {"a width no preset has", {captureFormat(kFullRange, 1440, 1080, 60)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        addCamera(AVCaptureDevicePositionBack, c.formats);
        addCamera(AVCaptureDevicePositionFront, c.formats);
        OXStartupConfiguration configuration;
        setAutomatic(configuration);
        configuration.setShouldExcludeBinnedVideoFormats(c.excludeBinned);
        configuration.resolveCaptureDeviceSettings();

        EXPECT_EQ(configuration.captureDeviceResolution(), 1u);
        EXPECT_TRUE(sameDuration(configuration.targetFrameRate(), CMTimeMake(1, 30)));
        EXPECT_EQ(configuration.backCaptureDeviceResolution(), 0u);
        EXPECT_EQ(configuration.frontCaptureDeviceResolution(), 0u);
        EXPECT_TRUE(isAllZeroTime(configuration.backCaptureDeviceTargetFrameRate()));
        EXPECT_TRUE(isAllZeroTime(configuration.frontCaptureDeviceTargetFrameRate()));
    }
}

TEST_F(StartupConfiguration, ProbesOnlyTheCamerasAtThePositionAndSurvivesTheirInputs) {
    struct Case {
        const char* name;
        CMTime frameRate;
        bool excludeBinned;
        bool expected;
    };
    // The back camera: a binned 1920-wide '420f' format up to 60 frames a second (heights are
    // not compared). The front camera: 1280 wide only.
    const Case cases[] = {
        {"1/60 s", CMTimeMake(1, 60), false, true},
        {"1/30 s", CMTimeMake(1, 30), false, true},
        {"2/60 s is 30 frames a second", CMTimeMake(2, 60), false, true},
        {"1/120 s is beyond the format", CMTimeMake(1, 120), false, false},
        {"binned formats excluded", CMTimeMake(1, 30), true, false},
        {"an invalid duration", kCMTimeInvalid, false, false},
        {"a zero duration", kCMTimeZero, false, false},
        {"an infinite duration", kCMTimePositiveInfinity, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        // 240 frames a second, but at 1280 wide it does not match the 1920x1080 preset, and the
        // probe at the back doesn't look at it.
        addCamera(AVCaptureDevicePositionFront, {captureFormat(kFullRange, 1280, 720, 240)});
        addCamera(AVCaptureDevicePositionBack, {captureFormat(kFullRange, 1920, 1440, 60, true)});
        OXStartupConfiguration configuration;
        configuration.setShouldExcludeBinnedVideoFormats(c.excludeBinned);
        EXPECT_EQ(configuration.captureDeviceAtPosition(AVCaptureDevicePositionBack, AVCaptureSessionPreset1920x1080,
                                                        c.frameRate),
                  c.expected);
    }

    // A camera that refuses inputs, and a second camera at the same position that the probe's
    // session cannot take beside the first, are examined all the same.
    startOver();
    CaptureRig::Device refusing = camera("refusing");
    refusing.formats = {captureFormat(kFullRange, 640, 480, 30)};
    // This camera fails to create an input; the next two probes succeed despite it.
    refusing.inputRefusal = NSError("com.ovrix.test", 1);
    rig().addDevice(refusing);
    addCamera(AVCaptureDevicePositionBack, {captureFormat(kFullRange, 640, 480, 30)}, "first");
    addCamera(AVCaptureDevicePositionBack, {captureFormat(kFullRange, 1280, 720, 30)}, "second");
    const OXStartupConfiguration configuration;
    // Found on the "first" camera.
    EXPECT_TRUE(configuration.captureDeviceAtPosition(AVCaptureDevicePositionBack, AVCaptureSessionPreset640x480,
                                                      CMTimeMake(1, 30)));
    // Found on the "second" camera, so the probe went past the first one at the same position.
    EXPECT_TRUE(configuration.captureDeviceAtPosition(AVCaptureDevicePositionBack, AVCaptureSessionPreset1280x720,
                                                      CMTimeMake(1, 30)));
    // The front position has no camera here, so the answer is no.
    EXPECT_FALSE(configuration.captureDeviceAtPosition(AVCaptureDevicePositionFront, AVCaptureSessionPreset1280x720,
                                                       CMTimeMake(1, 30)));
}

}  // namespace

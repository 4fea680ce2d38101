// How a pass turns the newest camera frame into its recognition image: the frame's first plane
// read by its row stride, grey, downscaled as HD recognition, low power and map datasets ask, the
// pre-processing mode of the pass with its search region, the tracking-mask views over the image
// and the keypoint budget.
#include "engine/service/RecognizerService.h"

#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/loader/MapManager.h"
#include "tests/engine/service/support/ServiceScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Image8 = Image<unsigned char>;
using ovrix::sdk::ColorSpace;

// The pattern's size also sets the padded strides used below: grey rows of 64 bytes sit in 80 or
// 72, RGB rows of 192 bytes in 200, and RGBA rows of 256 bytes in 272.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A 64 x 48 picture whose every pixel differs from its neighbours, in `channels` channels.
Image8 patternImage(int channels) {
    // Three channels give RGB, four give RGBA, and any other count gives a grey image.
    const FrameColorSpace space =
        channels == 3 ? FrameColorSpace::RGB : (channels == 4 ? FrameColorSpace::RGBA : FrameColorSpace::Grey);
    Image8 image(kWidth, kHeight, nullptr, space);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < channels; ++c) {
                // The channel offset of 70 makes the channels of a pixel differ as well. For
                // example, pixel (10, 4) channel 2 is (30 + 20 + 140) % 251 = 190.
                image.ptr(x, y)[c] = static_cast<unsigned char>((x * 3 + y * 5 + c * 70) % 251);
            }
        }
    }
    return image;
}

// The rows of `image`, `stride` bytes apart (0: packed), padding filled with 7.
test::PlaneBytes planeOf(const Image8& image, int stride) {
    // These are the bytes of pixels in one row, for example 64 * 3 = 192 for RGB, whatever the
    // stride.
    const int rowBytes = image.width * image.channels;
    // A stride of 0 packs the rows one row length apart, but rowStride stays 0, so the frame is
    // delivered as packed.
    const int step = stride == 0 ? rowBytes : stride;
    test::PlaneBytes plane;
    plane.rowStride = stride;
    // The buffer holds step * height bytes, for example 80 * 48 = 3840 for grey at stride 80. The
    // padding keeps the value 7, so a reader that ignored the stride would pick up 7s and fail the
    // comparison.
    plane.bytes.assign(static_cast<std::size_t>(step) * static_cast<std::size_t>(image.height), 7);
    for (int y = 0; y < image.height; ++y) {
        // Only rowBytes are copied, to offset y * step, so the bytes from rowBytes to step in each
        // row stay padding.
        std::copy(image.ptr(0, y), image.ptr(0, y) + rowBytes, plane.bytes.begin() + static_cast<std::ptrdiff_t>(y) * step);
    }
    return plane;
}

// Compares only width * channels bytes of each row, so the two layers may have different strides.
// Size and channel count must match.
bool samePixels(const BaseLayer<unsigned char>& a, const BaseLayer<unsigned char>& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
        return false;
    }
    for (int y = 0; y < a.height; ++y) {
        if (!std::equal(a.ptr(0, y), a.ptr(0, y) + a.width * a.channels, b.ptr(0, y))) {
            return false;
        }
    }
    return true;
}

// TearDown clears the process-wide tracking mask, so that a mask handed over in one test never
// reaches the service of the next.
class RecognizerServicePreparation : public ::testing::Test {
protected:
    void TearDown() override { SharedTrackingData::get_instance().mask = Image8(); }

    // The recognition keyframe of a grey width x height image seen with focal length 1000.
    KeyFrame prepare(int width, int height) {
        // Describes a pinhole camera centred on the image. prepareFrame then picks size and mode
        // from the service flags the caller set.
        service.passMetadata = test::pinholeMetadata(width, height, 1000.0f, width / 2.0f, height / 2.0f,
                                                     ColorSpace::Grayscale);
        Image8 image(width, height, nullptr, FrameColorSpace::Grey);
        return service.prepareFrame(image);
    }

    // Puts a blank mask of this size in the shared tracking data and hands it over with no
    // trackers. `valid` tells whether the mask was drawn this step.
    void handOverMask(int width, int height, bool valid) {
        SharedTrackingData::get_instance().mask = Image8(width, height, nullptr, FrameColorSpace::Grey);
        service.updateRecognizerService({}, valid);
    }

    // Declared before the service, which is built from it.
    std::shared_ptr<CollectionManager> manager = std::make_shared<MapManager>();
    RecognizerService service{manager};
};

TEST_F(RecognizerServicePreparation, RecognitionImagesKeepAboutSixHundredPixelsOfWidth) {
    struct Case {
        const char* name;
        bool hd;
        bool lowPower;
        bool maps;
        int width, height;
        int recognitionWidth, recognitionHeight;
        int budget;
    };
    // Without HD, frames are scaled to 640 pixels of width: 1920 x 1080 gives 640 x 360, low power
    // gives 480 x 270, and 640 x 480 stays as it is. HD keeps the full size unless map datasets
    // are used. The budget follows the recognition image: 512 at 640 x 360, 1024 at 1280 x 720,
    // 2048 at 1920 x 1080.
    const Case cases[] = {
        {"HD off, 1920 x 1080", false, false, false, 1920, 1080, 640, 360, 512},
        {"HD off, low power, 1920 x 1080", false, true, false, 1920, 1080, 480, 270, 512},
        {"HD off, 1280 x 720", false, false, false, 1280, 720, 640, 360, 512},
        {"HD off, 640 x 480", false, false, false, 640, 480, 640, 480, 512},
        {"HD off, 2560 x 1440", false, false, false, 2560, 1440, 640, 360, 512},
        {"HD on, 1920 x 1080 without maps", true, false, false, 1920, 1080, 1920, 1080, 2048},
        {"HD on, 1920 x 1080 with maps", true, false, true, 1920, 1080, 640, 360, 512},
        {"HD on, 1280 x 720", true, false, false, 1280, 720, 1280, 720, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags are set before each preparation, and collection datasets are used in every
        // case.
        service.hdRecognition = c.hd;
        service.lowPowerMode = c.lowPower;
        service.usesMapDatasets = c.maps;
        service.usesCollectionDatasets = true;
        const KeyFrame keyFrame = prepare(c.width, c.height);
        const Image8& image = keyFrame.getLevel(0).image;
        EXPECT_EQ(image.width, c.recognitionWidth);
        EXPECT_EQ(image.height, c.recognitionHeight);
        EXPECT_EQ(image.channels, 1);
        EXPECT_EQ(RecognizerService::keypointBudget(image.width, image.height), c.budget);
        // The camera of the recognition image.
        EXPECT_EQ(keyFrame->cameraModel.cameraWidth, c.recognitionWidth);
        // The focal length is scaled like the width: 1000 * 640 / 1920 is about 333.333 for the
        // 1920 x 1080 case.
        EXPECT_NEAR(keyFrame->cameraModel.focalLength[0], 1000.0f * c.recognitionWidth / c.width, 1e-3f);
    }
}

TEST_F(RecognizerServicePreparation, ModesFollowTheFrameCountUnlessAMaskOrOnDeviceDatasetsAloneKeepTheWholeFrame) {
    struct Case {
        const char* name;
        bool cycle;
        bool maskValid;
        bool maps, collections, onDevice;
        FramePreProcessing modes[3];
        int widths[3];  // of a 1920 x 1080 frame with HD recognition on
    };
    // Pass 1, 2 and 3 follow a counter reset to 0. Alternating gives crop, full, crop. The HD
    // cycle gives scaled (640 wide), crop, full. A valid mask, or on-device datasets alone, keeps
    // the full frame on every pass. With HD on, a crop and a full frame both stay 1920 wide.
    const Case cases[] = {
        {"alternating", false, false, false, true, false, {CENTER_CROP, FULL_FRAME, CENTER_CROP}, {1920, 1920, 1920}},
        {"HD cycle", true, false, true, false, false, {SCALED_FULL_FRAME, CENTER_CROP, FULL_FRAME}, {640, 1920, 1920}},
        {"valid mask", false, true, false, true, false, {FULL_FRAME, FULL_FRAME, FULL_FRAME}, {1920, 1920, 1920}},
        {"on-device datasets alone", true, false, false, false, true, {FULL_FRAME, FULL_FRAME, FULL_FRAME},
         {1920, 1920, 1920}},
        {"on-device and collections", false, false, false, true, true, {CENTER_CROP, FULL_FRAME, CENTER_CROP},
         {1920, 1920, 1920}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is reset so that each case starts its sequence at the first pass.
        service.frameCounter = 0;
        service.setHDRecognition(true, c.cycle);
        service.trackingMaskValid = c.maskValid;
        service.usesMapDatasets = c.maps;
        service.usesCollectionDatasets = c.collections;
        service.usesOnDeviceDatasets = c.onDevice;
        for (int pass = 0; pass < 3; ++pass) {
            const KeyFrame keyFrame = prepare(1920, 1080);
            EXPECT_EQ(service.preProcessing, c.modes[pass]) << "pass " << pass + 1;
            EXPECT_EQ(keyFrame.getLevel(0).image.width, c.widths[pass]) << "pass " << pass + 1;
        }
    }
}

TEST_F(RecognizerServicePreparation, ACentreCropSearchesTheCentredHalf) {
    service.hdRecognition = false;
    service.usesCollectionDatasets = true;
    (void)prepare(1280, 720);
    // Without HD, a 1280 x 720 frame becomes 640 x 360. The crop region, in recognition-image
    // pixels, starts at 160, 90 and spans 320 x 180, so (640 - 320) / 2 = 160 leaves equal
    // margins.
    EXPECT_EQ(service.preProcessing, CENTER_CROP);
    EXPECT_EQ(service.recognitionRegion, (ovrix::sdk::Rectangle<int>{160, 90, 320, 180}));
    (void)prepare(1280, 720);
    EXPECT_EQ(service.preProcessing, FULL_FRAME);
    EXPECT_EQ(service.recognitionRegion, (ovrix::sdk::Rectangle<int>{0, 0, 640, 360}));
    // The count starts again rather than overflowing.
    service.frameCounter = INT_MAX;
    (void)prepare(1280, 720);
    EXPECT_EQ(service.frameCounter, 1);
    EXPECT_EQ(service.preProcessing, CENTER_CROP);
}

TEST_F(RecognizerServicePreparation, MaskViewsMapTheTrackingMaskOntoTheRecognitionImages) {
    struct View {
        int width, height;
        float scale;
    };
    struct Case {
        const char* name;
        int imageWidth, imageHeight;
        int maskWidth, maskHeight;
        bool valid;
        bool viewed;
        View view, colorInvariant;
    };
    // The view's scale is the mask width over the image width: 1280 / 640 = 2, 1920 / 1920 = 1,
    // 640 / 1280 = 0.5. The colour-invariant view is 640 wide with the image's aspect, so its
    // scale is 1920 / 640 = 3 or 640 / 640 = 1. A mask of another aspect, one not drawn this step
    // or an empty one gives no view.
    const Case cases[] = {
        {"mask twice the image", 640, 360, 1280, 720, true, true, {640, 360, 2.0f}, {640, 360, 2.0f}},
        {"HD image", 1920, 1080, 1920, 1080, true, true, {1920, 1080, 1.0f}, {640, 360, 3.0f}},
        {"mask half the image", 1280, 960, 640, 480, true, true, {1280, 960, 0.5f}, {640, 480, 1.0f}},
        {"another aspect", 640, 360, 640, 480, true, false, {}, {}},
        {"not drawn this step", 640, 360, 640, 360, false, false, {}, {}},
        {"no mask", 640, 360, 0, 0, true, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handOverMask(c.maskWidth, c.maskHeight, c.valid);
        Image8 image(c.imageWidth, c.imageHeight, nullptr, FrameColorSpace::Grey);
        KeyFrame keyFrame;
        // frameCropping builds both mask views for the image; a default keyframe is enough here.
        service.frameCropping(image, keyFrame);
        const RecognizerService::Mask& view = service.maskView;
        const RecognizerService::Mask& reduced = service.colorInvariantMaskView;
        if (!c.viewed) {
            // Without a view, both widths are 0 and the scale stays 1.
            EXPECT_EQ(view.width, 0);
            EXPECT_EQ(reduced.width, 0);
            EXPECT_EQ(view.scale, 1.0f);
            continue;
        }
        EXPECT_EQ(view.width, c.view.width);
        EXPECT_EQ(view.height, c.view.height);
        EXPECT_EQ(view.scale, c.view.scale);
        // The limits are the mask's own size in mask pixels, not the view's.
        EXPECT_EQ(view.limitX, c.maskWidth);
        EXPECT_EQ(view.limitY, c.maskHeight);
        EXPECT_EQ(reduced.width, c.colorInvariant.width);
        EXPECT_EQ(reduced.height, c.colorInvariant.height);
        EXPECT_EQ(reduced.scale, c.colorInvariant.scale);
    }
}

TEST_F(RecognizerServicePreparation, TheMaskViewReadsTheHandedOverMaskThroughItsScale) {
    Image8& shared = SharedTrackingData::get_instance().mask;
    shared = Image8(1280, 720, nullptr, FrameColorSpace::Grey);
    *shared.ptr(200, 100) = 32;
    service.updateRecognizerService({}, true);
    // The copy is taken at the hand-over: later drawing belongs to the next step.
    *shared.ptr(200, 100) = 0;
    Image8 image(640, 360, nullptr, FrameColorSpace::Grey);
    KeyFrame keyFrame;
    service.frameCropping(image, keyFrame);
    EXPECT_EQ(*service.maskView.ptr(100, 50), 32);
    EXPECT_EQ(*service.maskView.ptr(101, 50), 0);
}

TEST_F(RecognizerServicePreparation, AHandOverNeverRewritesTheMaskAPassViews) {
    Image8& shared = SharedTrackingData::get_instance().mask;
    shared = Image8(64, 48, nullptr, FrameColorSpace::Grey);
    *shared.ptr(10, 10) = 32;
    service.updateRecognizerService({}, true);
    Image8 image(64, 48, nullptr, FrameColorSpace::Grey);
    KeyFrame keyFrame;
    service.frameCropping(image, keyFrame);
    // Keeps a pointer into the pass's view, to check that its byte survives later hand-overs.
    const unsigned char* viewed = service.maskView.ptr(10, 10);

    // While the pass runs, the next steps draw elsewhere, and then change the mask's size.
    *shared.ptr(10, 10) = 0;
    *shared.ptr(20, 20) = 32;
    // The hand-over neither changes the viewed byte nor moves the pass's view onto the new drawing
    // at (20, 20).
    service.updateRecognizerService({}, true);
    EXPECT_EQ(*viewed, 32);
    EXPECT_EQ(*service.maskView.ptr(20, 20), 0);
    // Replaces the shared mask with a blank one of another size and hands it over twice. The byte
    // the pass views still reads 32.
    shared = Image8(128, 96, nullptr, FrameColorSpace::Grey);
    service.updateRecognizerService({}, true);
    service.updateRecognizerService({}, true);
    EXPECT_EQ(*viewed, 32);
    EXPECT_EQ(*service.maskView.ptr(20, 20), 0);

    // The next pass views the newest mask.
    service.frameCropping(image, keyFrame);
    // A 128-wide mask over the 64-wide image gives scale 2. View (10, 10) reads mask (20, 20) of
    // the new blank mask, so 0.
    EXPECT_EQ(service.maskView.scale, 2.0f);
    EXPECT_EQ(*service.maskView.ptr(10, 10), 0);
}

TEST_F(RecognizerServicePreparation, FramesGiveTheirPackedPixelsWhateverTheirRowStride) {
    const Image8 grey = patternImage(1);
    const Image8 rgb = patternImage(3);
    const Image8 rgba = patternImage(4);
    Image8 greyOfRgb;
    Image8::convertToGreyscale(rgb, greyOfRgb);
    Image8 greyOfRgba;
    Image8::convertToGreyscale(rgba, greyOfRgba);
    // Chroma planes of 64 * 48 / 2 = 1536 bytes of 128. The expected grey is the luma plane alone
    // for NV21 and three-plane YUV.
    test::PlaneBytes chroma;
    chroma.bytes.assign(kWidth * kHeight / 2, 128);

    struct Case {
        const char* name;
        ColorSpace colorSpace;
        std::vector<test::PlaneBytes> planes;
        const Image8* expected;
    };
    // Each stride leaves padding after the pixels: 16 bytes after grey rows at 80, 8 bytes at 72,
    // 8 bytes after RGB rows at 200, and 16 bytes after RGBA rows at 272. For colour, the expected
    // image is the grey of the same converter.
    const Case cases[] = {
        {"grey, rows of 80 bytes", ColorSpace::Grayscale, {planeOf(grey, 80)}, &grey},
        {"grey, packed", ColorSpace::Grayscale, {planeOf(grey, 0)}, &grey},
        {"NV21, rows of 80 bytes", ColorSpace::YuvNv21, {planeOf(grey, 80), chroma}, &grey},
        {"three-plane YUV, rows of 72 bytes", ColorSpace::Yuv420, {planeOf(grey, 72), chroma, chroma}, &grey},
        {"RGB, rows of 200 bytes", ColorSpace::Rgb, {planeOf(rgb, 200)}, &greyOfRgb},
        {"RGB, packed", ColorSpace::Rgb, {planeOf(rgb, 0)}, &greyOfRgb},
        {"RGBA, rows of 272 bytes", ColorSpace::Rgba, {planeOf(rgba, 272)}, &greyOfRgba},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ovrix::sdk::ManagedCameraFrame frame = test::deliveredFrame(
            c.planes, test::pinholeMetadata(kWidth, kHeight, 80.0f, 32.0f, 24.0f, c.colorSpace));
        service.newCameraFrameAvailable(frame);
        // Builds the keyframe from the newest frame handed over by newCameraFrameAvailable.
        const KeyFrame keyFrame = service.createKeyFrameFromCameraFrame();
        EXPECT_TRUE(samePixels(keyFrame.getLevel(0).image, *c.expected));
        // The camera is the one delivered with the frame.
        EXPECT_EQ(keyFrame->cameraModel.focalLength[0], 80.0f);
    }
}

// A pass prepares its keyframe again in place only when no one holds it any more: a keyframe a
// caller still holds keeps its pixels and camera when the next frame is prepared.
TEST_F(RecognizerServicePreparation, AKeyFrameStillHeldKeepsItsPixelsThroughTheNextPreparation) {
    const Image8 first = patternImage(1);
    // The inverse, 255 - v, of the same pattern, so that every pixel differs from the first image.
    Image8 second = patternImage(1);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            *second.ptr(x, y) = static_cast<unsigned char>(255 - *second.ptr(x, y));
        }
    }
    // Each call delivers the image packed. A distinct focal length tells the keyframes' cameras
    // apart.
    const auto prepareFrom = [this](const Image8& image, float focalLength) {
        ovrix::sdk::ManagedCameraFrame frame = test::deliveredFrame(
            {planeOf(image, 0)}, test::pinholeMetadata(kWidth, kHeight, focalLength, 32.0f, 24.0f, ColorSpace::Grayscale));
        service.newCameraFrameAvailable(frame);
        return service.createKeyFrameFromCameraFrame();
    };
    const KeyFrame held = prepareFrom(first, 80.0f);
    const KeyFrameData* reused = nullptr;
    {
        const KeyFrame next = prepareFrom(second, 90.0f);
        // While `held` is kept, the next preparation builds separate shared data.
        EXPECT_NE(held.getSharedData(), next.getSharedData());
        EXPECT_TRUE(samePixels(held.getLevel(0).image, first));
        EXPECT_EQ(held->cameraModel.focalLength[0], 80.0f);
        EXPECT_TRUE(samePixels(next.getLevel(0).image, second));
        EXPECT_EQ(next->cameraModel.focalLength[0], 90.0f);
        // What a pass may leave behind.
        next.setFixed(true);
        next->interestPoints.resize(3);
        next.getLevel(2).image = Image8(8, 6, nullptr, FrameColorSpace::Grey);
        // Records the address of the data, to see whether it is reused once `next` is released.
        reused = next.operator->();
    }
    // Let go: prepared again in place, as a new keyframe of the new frame.
    const KeyFrame again = prepareFrom(first, 100.0f);
    // It is the same address, yet the checks below show fresh pixels and camera, no fixed flag, no
    // points and an empty level 2.
    EXPECT_EQ(again.operator->(), reused);
    EXPECT_TRUE(samePixels(again.getLevel(0).image, first));
    EXPECT_EQ(again->cameraModel.focalLength[0], 100.0f);
    EXPECT_FALSE(again.isFixed());
    EXPECT_TRUE(again->interestPoints.empty());
    EXPECT_EQ(again.getLevel(2).image.width, 0);
}

TEST_F(RecognizerServicePreparation, AnObjectModelGetsTheFramesColours) {
    const Image8 rgb = patternImage(3);
    ovrix::sdk::ManagedCameraFrame frame = test::deliveredFrame(
        {planeOf(rgb, 200)}, test::pinholeMetadata(kWidth, kHeight, 80.0f, 32.0f, 24.0f, ColorSpace::Rgb));
    service.newCameraFrameAvailable(frame);
    // Without an object model the keyframe carries no colour image.
    EXPECT_EQ(service.createKeyFrameFromCameraFrame()->colorImage.width, 0);
    service.usesObjectModel = true;
    // With an object model it carries the RGB pixels packed, though they were delivered in
    // 200-byte rows.
    EXPECT_TRUE(samePixels(service.createKeyFrameFromCameraFrame()->colorImage, rgb));
}

TEST_F(RecognizerServicePreparation, FramesWithoutUsablePixelsGiveAnEmptyKeyFrame) {
    const Image8 grey = patternImage(1);
    test::PlaneBytes shortPlane = planeOf(grey, 80);
    // 80 * 47 + 63 = 3823 bytes, one short of the 3824 that reach the end of the last row's 64
    // pixels.
    shortPlane.bytes.resize(80 * (kHeight - 1) + kWidth - 1);
    test::PlaneBytes narrowStride = planeOf(grey, 80);
    // A stride of 63, below the 64 bytes of a grey row.
    narrowStride.rowStride = kWidth - 1;
    test::PlaneBytes noBytes;
    const auto metadata = [](ColorSpace space, int width = kWidth) {
        return test::pinholeMetadata(width, kHeight, 80.0f, 32.0f, 24.0f, space);
    };
    struct Case {
        const char* name;
        std::vector<test::PlaneBytes> planes;
        ovrix::sdk::ColorCameraFrameMetadata metadata;
    };
    const Case cases[] = {
        {"a plane one byte short of its last row", {shortPlane}, metadata(ColorSpace::Grayscale)},
        {"rows shorter than the width", {planeOf(grey, 0)}, metadata(ColorSpace::Grayscale, kWidth + 1)},
        {"a row stride below a row of pixels", {narrowStride}, metadata(ColorSpace::Grayscale)},
        {"grey rows read as RGB", {planeOf(grey, 80)}, metadata(ColorSpace::Rgb)},
        {"a plane without data", {noBytes}, metadata(ColorSpace::Grayscale)},
        {"no plane", {}, metadata(ColorSpace::Grayscale)},
        {"no size", {planeOf(grey, 80)}, metadata(ColorSpace::Grayscale, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ovrix::sdk::ManagedCameraFrame frame = test::deliveredFrame(c.planes, c.metadata);
        service.newCameraFrameAvailable(frame);
        // Every unusable frame gives a level 0 of height 0.
        EXPECT_EQ(service.createKeyFrameFromCameraFrame().getLevel(0).image.height, 0);
    }
    // A frame whose pixels nobody asked to keep, and no frame at all.
    ovrix::sdk::ManagedCameraFrame unrequested(ovrix::sdk::CameraFrame(
        2, 0, metadata(ColorSpace::Grayscale),
        {ovrix::sdk::CameraFramePlane(grey.data, kWidth * kHeight, 1, kWidth)}));
    // A frame built directly around the pattern's pixels, not through test::deliveredFrame, also
    // gives an empty keyframe.
    service.newCameraFrameAvailable(unrequested);
    EXPECT_EQ(service.createKeyFrameFromCameraFrame().getLevel(0).image.height, 0);
    // A service that never got a frame gives an empty keyframe too.
    RecognizerService fresh(manager);
    EXPECT_EQ(fresh.createKeyFrameFromCameraFrame().getLevel(0).image.height, 0);
}

TEST_F(RecognizerServicePreparation, APassOverAnUnusableFrameSearchesNothingAndEnds) {
    auto maps = std::static_pointer_cast<MapManager>(manager);
    // One map collection under id 1 that is found at once, so a pass over a usable frame delivers
    // it.
    test::activate(*maps, 1, test::oneMapCollection("map", true));
    test::setProperties(*maps, 1, "*", 0);
    test::Deliveries deliveries;
    deliveries.record(service);
    test::PlaneBytes shortPlane = planeOf(patternImage(1), 80);
    // Cuts 17 bytes from the last row, which makes the frame unusable.
    shortPlane.bytes.resize(shortPlane.bytes.size() - 17);
    ovrix::sdk::ManagedCameraFrame frame = test::deliveredFrame(
        {shortPlane}, test::pinholeMetadata(kWidth, kHeight, 80.0f, 32.0f, 24.0f, ColorSpace::Grayscale));
    service.newCameraFrameAvailable(frame);
    service.recognize();
    EXPECT_TRUE(deliveries.maps.empty());
    EXPECT_TRUE(service.results3d.empty());
    // The pass clears its running flag even though it searched nothing, so the next frame can
    // start a pass.
    EXPECT_FALSE(service.recognitionRunning);
    // The next frame is searched.
    ovrix::sdk::ManagedCameraFrame usable = test::greyFrame(patternImage(1), 80);
    service.newCameraFrameAvailable(usable);
    service.recognize();
    EXPECT_EQ(deliveries.maps.size(), 1u);
}

TEST_F(RecognizerServicePreparation, TheHDCycleRaisesTheThresholdsForMapsOutsideScaledPasses) {
    auto maps = std::static_pointer_cast<MapManager>(manager);
    test::activate(*maps, 1, test::oneMapCollection("map", true));
    test::setProperties(*maps, 1, "*", 0);
    // A blank 640 x 480 frame, on which detection lowers the thresholds.
    ovrix::sdk::ManagedCameraFrame frame = test::greyFrame(Image8(640, 480, nullptr, FrameColorSpace::Grey), 640);
    service.newCameraFrameAvailable(frame);
    const auto highest = [this] {
        return *std::max_element(service.detectorThresholds.begin(), service.detectorThresholds.end());
    };
    const auto lowest = [this] {
        return *std::min_element(service.detectorThresholds.begin(), service.detectorThresholds.end());
    };

    // Alternating passes leave them to the detector, which lowers them on a blank frame.
    service.recognize();
    service.recognize();
    // After two alternating passes every threshold is at most 6.
    EXPECT_LE(highest(), 6);
    // In the cycle: a scaled pass, then a crop; each detection moves a threshold by one at most.
    service.setHDRecognition(true, true);
    service.frameCounter = 0;
    service.recognize();
    EXPECT_EQ(service.preProcessing, SCALED_FULL_FRAME);
    EXPECT_LE(highest(), 6);
    service.recognize();
    EXPECT_EQ(service.preProcessing, CENTER_CROP);
    // At most 6 a pass before, now at least 11: since detection moves a threshold by one at most,
    // the raise comes from the crop pass in the cycle.
    EXPECT_GE(lowest(), 11);
    // Back out of the cycle they stay raised: only the detector brings them down again.
    service.setHDRecognition(true, false);
    service.recognize();
    // Out of the cycle the lowest stays at least 10, one detector step below 11.
    EXPECT_GE(lowest(), 10);
}

}  // namespace
}  // namespace keldra

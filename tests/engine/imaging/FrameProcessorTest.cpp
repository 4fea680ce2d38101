/*
 * Checks FrameProcessor in two areas: turning SDK camera frames into colour images, and drawing
 * points and filled convex polygons into layers. TestFrame owns each plane's bytes and builds
 * CameraFramePlane views over them at extract time. It wraps them in a ManagedCameraFrame with
 * colour metadata, adds a requestor and then calls extractColorImageFromSDKFrame. padRows lays
 * packed rows out at a wider stride and fills the gap with a marker byte, so any padding that
 * leaks into an image breaks an exact byte comparison. The drawing tests render into small layers
 * and compare '#' pictures, either against written rows or against steppedPolygon, an independent
 * row-by-row edge walk.
 */
#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "engine/compute/kernels/YuvToRgb.h"
#include "engine/imaging/FrameProcessor.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace keldra::test {
namespace {

using ovrix::sdk::CameraFrame;
using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ColorSpace;
using ovrix::sdk::ManagedCameraFrame;

// A frame over planes of its own, delivered with a requestor so that its requested data exist.
struct TestFrame {
    // Stored bytes that the views from planes() point into; every plane must be added before
    // extract, because planes() is only read there.
    struct PlaneBytes {
        std::vector<unsigned char> bytes;
        int pixelStride;
        int rowStride;
    };
    std::vector<PlaneBytes> stored;
    ManagedCameraFrame frame;

    void addPlane(std::vector<unsigned char> bytes, int pixelStride, int rowStride) {
        stored.push_back({std::move(bytes), pixelStride, rowStride});
    }

    std::vector<CameraFramePlane> planes() const {
        std::vector<CameraFramePlane> result;
        for (const PlaneBytes& plane : stored) {
            result.emplace_back(plane.bytes.data(), static_cast<unsigned>(plane.bytes.size()), plane.pixelStride,
                                plane.rowStride);
        }
        return result;
    }

    Image8 extract(int width, int height, ColorSpace colorSpace) {
        // The metadata carries the size and colour space that extraction is asked to honour; the
        // planes are the views over this object's own stored bytes.
        frame = ManagedCameraFrame(CameraFrame(
            1, 0,
            ovrix::sdk::ColorCameraFrameMetadata(60.0f, ovrix::sdk::Size<int>{width, height},
                                                 ovrix::sdk::CameraPosition::Back, colorSpace, 0),
            planes()));
        // Without this requestor the extraction yields an empty image, as the last malformed-frame
        // case shows.
        frame.addRequestor();
        return FrameProcessor::extractColorImageFromSDKFrame(frame);
    }
};

// `rows` rows of `rowBytes` packed bytes placed `rowStride` apart, the padding filled with a
// marker that must never reach an image.
std::vector<unsigned char> padRows(const std::vector<unsigned char>& packed, int rowBytes, int rows, int rowStride) {
    // The last row gets no padding, so the plane holds exactly the bytes a stride walk reaches.
    // Example: 480 luma rows of 640 bytes at stride 704 need 704 * 479 + 640 = 337856 bytes.
    std::vector<unsigned char> padded(static_cast<std::size_t>(rowStride) * (rows - 1) + rowBytes, 0xEE);
    for (int y = 0; y < rows; ++y) {
        std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(y) * rowBytes, rowBytes,
                    padded.begin() + static_cast<std::ptrdiff_t>(y) * rowStride);
    }
    return padded;
}

// A failed extraction is expected to give a 0 by 0 grey image, not a partly filled one.
void expectEmptyExtraction(const Image8& image) {
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.colorSpace, FrameColorSpace::Grey);
}

TEST(FrameProcessorExtraction, Nv21WithPaddedRowsBecomesTheRgbOfItsPixels) {
    constexpr int w = 640;
    constexpr int h = 480;
    const std::vector<unsigned char> luma = noise(w * h, 1);
    // NV21 chroma holds interleaved samples, w bytes per row over h / 2 rows, so w * h / 2 bytes.
    const std::vector<unsigned char> chroma = noise(w * h / 2, 2);
    std::vector<unsigned char> expected(w * h * 3);
    // The expected RGB comes from the same kernel run on packed rows, so the test only checks that
    // extraction strips the padding and hands the kernel equivalent input.
    cmp::yuv_nv21_to_rgb(expected.data(), luma.data(), chroma.data(), w, h);

    // A stride of w means no padding; w + 64 adds 64 marker bytes after each row.
    for (int rowStride : {w, w + 64}) {
        SCOPED_TRACE(rowStride);
        TestFrame frame;
        frame.addPlane(padRows(luma, w, h, rowStride), 1, rowStride);
        frame.addPlane(padRows(chroma, w, h / 2, rowStride), 2, rowStride);
        const Image8 image = frame.extract(w, h, ColorSpace::YuvNv21);
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, h);
        EXPECT_EQ(image.colorSpace, FrameColorSpace::RGB);
        EXPECT_EQ(image.channels, 3);
        EXPECT_EQ(bytesOf(image), expected);
    }
}

TEST(FrameProcessorExtraction, ThreePlaneYuvHonoursEachChromaPlanesStrides) {
    constexpr int w = 8;
    constexpr int h = 6;
    const std::vector<unsigned char> luma = noise(w * h, 3);
    // The kernel's own layout: one chroma sample every two bytes, rows w bytes apart.
    const std::vector<unsigned char> cb = noise(w * h / 2, 4);
    const std::vector<unsigned char> cr = noise(w * h / 2, 5);
    std::vector<unsigned char> expected(w * h * 3);
    cmp::yuv_420_to_rgb(expected.data(), luma.data(), cb.data(), cr.data(), w, h);

    // The same samples planar (one byte apart) in padded rows.
    const auto planar = [](const std::vector<unsigned char>& interleaved) {
        std::vector<unsigned char> samples;
        for (std::size_t i = 0; i < interleaved.size(); i += 2) {
            samples.push_back(interleaved[i]);
        }
        return samples;
    };
    struct StrideCase {
        const char* name;
        std::vector<unsigned char> cbBytes;
        std::vector<unsigned char> crBytes;
        int pixelStride;
        int rowStride;
    };
    // All three layouts must give the same RGB: strides of 0 with the kernel's packed layout,
    // interleaved rows 14 bytes apart, and planar rows of 4 samples 7 bytes apart.
    const StrideCase cases[] = {
        {"kernel layout, strides unset", cb, cr, 0, 0},
        {"interleaved, padded", padRows(cb, w, h / 2, w + 6), padRows(cr, w, h / 2, w + 6), 2, w + 6},
        {"planar, padded", padRows(planar(cb), w / 2, h / 2, w / 2 + 3), padRows(planar(cr), w / 2, h / 2, w / 2 + 3), 1,
         w / 2 + 3},
    };
    for (const StrideCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame frame;
        // Luma is padded in every case (stride 13), so the chroma strides are the only thing that
        // changes.
        frame.addPlane(padRows(luma, w, h, w + 5), 1, w + 5);
        frame.addPlane(c.cbBytes, c.pixelStride, c.rowStride);
        frame.addPlane(c.crBytes, c.pixelStride, c.rowStride);
        const Image8 image = frame.extract(w, h, ColorSpace::Yuv420);
        ASSERT_EQ(image.width, w);
        EXPECT_EQ(bytesOf(image), expected);
    }
}

// Grey frames are expected to come out as RGB, with each sample written to all three channels.
TEST(FrameProcessorExtraction, GreyFramesFillTheirChannelsWithoutOverflowingTheImage) {
    // Padded rows: the plane holds more bytes than the image has pixels.
    constexpr int w = 6;
    constexpr int h = 4;
    const std::vector<unsigned char> grey = noise(w * h, 6);
    TestFrame padded;
    padded.addPlane(padRows(grey, w, h, w + 10), 1, w + 10);
    const Image8 image = padded.extract(w, h, ColorSpace::Grayscale);
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.colorSpace, FrameColorSpace::RGB);
    for (int i = 0; i < w * h; ++i) {
        EXPECT_EQ(image.data[3 * i], grey[i]);
        EXPECT_EQ(image.data[3 * i + 1], grey[i]);
        EXPECT_EQ(image.data[3 * i + 2], grey[i]);
    }

    TestFrame four;
    // Exactly four bytes for a 2 by 2 image at row stride 2, so reading a single byte past the
    // plane would fail.
    four.addPlane({1, 2, 3, 4}, 1, 2);
    EXPECT_EQ(bytesOf(four.extract(2, 2, ColorSpace::Grayscale)),
              (std::vector<unsigned char>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));

    // Samples two bytes apart.
    TestFrame spaced;
    // With pixel stride 2 and row stride 4, row 0 reads bytes 0 and 2 and row 1 reads bytes 4 and
    // 6; the trailing marker is left out because nothing reads it.
    spaced.addPlane({5, 0xEE, 6, 0xEE, 7, 0xEE, 8}, 2, 4);
    EXPECT_EQ(bytesOf(spaced.extract(2, 2, ColorSpace::Grayscale)),
              (std::vector<unsigned char>{5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8}));

    // A short plane fills what it holds; the rest stays black.
    TestFrame shortPlane;
    // With row stride 0, rows are read as packed width-byte runs: 9 and 8 in row 0, then 7, and
    // the fourth pixel has no source byte.
    shortPlane.addPlane({9, 8, 7}, 1, 0);
    EXPECT_EQ(bytesOf(shortPlane.extract(2, 2, ColorSpace::Grayscale)),
              (std::vector<unsigned char>{9, 9, 9, 8, 8, 8, 7, 7, 7, 0, 0, 0}));
}

TEST(FrameProcessorExtraction, RgbFramesAreCopiedRowByRow) {
    constexpr int w = 5;
    constexpr int h = 3;
    const std::vector<unsigned char> rgb = noise(w * h * 3, 7);
    TestFrame padded;
    // Pixel stride 3 and row stride w * 3 + 7 = 22, so each row carries 7 marker bytes.
    padded.addPlane(padRows(rgb, w * 3, h, w * 3 + 7), 3, w * 3 + 7);
    const Image8 image = padded.extract(w, h, ColorSpace::Rgb);
    ASSERT_EQ(image.colorSpace, FrameColorSpace::RGB);
    EXPECT_EQ(bytesOf(image), rgb);

    // Four bytes per pixel with a pixel stride of 4: the fourth byte is skipped.
    std::vector<unsigned char> wide;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        wide.insert(wide.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 0xEE});
    }
    TestFrame strided;
    // Row stride 0 here means rows of w * 4 bytes, as the expected output shows.
    strided.addPlane(wide, 4, 0);
    EXPECT_EQ(bytesOf(strided.extract(w, h, ColorSpace::Rgb)), rgb);

    // An RGB frame with no planes still gives a 2 by 1 image of zeros, not the empty image that
    // the malformed cases below give.
    TestFrame none;
    EXPECT_EQ(bytesOf(none.extract(2, 1, ColorSpace::Rgb)), std::vector<unsigned char>(6, 0));
}

TEST(FrameProcessorExtraction, UnhandledOrMalformedFramesGiveAnEmptyImage) {
    struct BadCase {
        const char* name;
        ColorSpace colorSpace;
        int width;
        int height;
        std::vector<std::size_t> planeSizes;
    };
    // For a 4 by 4 frame, NV21 needs 16 luma bytes and 8 chroma bytes. Three-plane 420 needs three
    // planes, and a 6-byte chroma plane is short of the 8 bytes its packed layout needs. YV12 and
    // RGBA are colour spaces that extraction does not handle.
    const BadCase cases[] = {
        {"YV12", ColorSpace::YuvYv12, 4, 4, {16, 4, 4}},
        {"RGBA", ColorSpace::Rgba, 4, 4, {64}},
        {"undefined", ColorSpace::Undefined, 4, 4, {16}},
        {"NV21 without chroma", ColorSpace::YuvNv21, 4, 4, {16}},
        {"NV21 with a short chroma plane", ColorSpace::YuvNv21, 4, 4, {16, 7}},
        {"NV21 with a short luma plane", ColorSpace::YuvNv21, 4, 4, {15, 8}},
        {"three planes, two given", ColorSpace::Yuv420, 4, 4, {16, 8}},
        {"three planes, short chroma", ColorSpace::Yuv420, 4, 4, {16, 8, 6}},
        {"no size", ColorSpace::Grayscale, 0, 4, {16}},
        {"negative size", ColorSpace::Rgb, 4, -4, {48}},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame frame;
        for (std::size_t size : c.planeSizes) {
            // Every plane has strides 0 and the same filler, so only plane count, plane sizes,
            // colour space and frame size decide each case.
            frame.addPlane(std::vector<unsigned char>(size, 100), 0, 0);
        }
        expectEmptyExtraction(frame.extract(c.width, c.height, c.colorSpace));
    }

    // Without a requestor the frame has no requested planes to read.
    TestFrame unrequested;
    unrequested.addPlane(std::vector<unsigned char>(16, 1), 1, 4);
    unrequested.addPlane(std::vector<unsigned char>(8, 1), 2, 4);
    // The planes here are big enough for NV21, so the empty result can only come from the missing
    // addRequestor call.
    ManagedCameraFrame frame(CameraFrame(
        1, 0,
        ovrix::sdk::ColorCameraFrameMetadata(60.0f, ovrix::sdk::Size<int>{4, 4}, ovrix::sdk::CameraPosition::Back,
                                             ColorSpace::YuvNv21, 0),
        unrequested.planes()));
    expectEmptyExtraction(FrameProcessor::extractColorImageFromSDKFrame(frame));
}

// The layer's pixels as rows of '#' (value) and '.' (anything else).
std::vector<std::string> picture(const Layer<unsigned char>& layer, unsigned char value) {
    std::vector<std::string> rows;
    for (int y = 0; y < layer.height; ++y) {
        std::string row;
        for (int x = 0; x < layer.width; ++x) {
            row += *layer.ptr(x, y) == value ? '#' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

struct PointCase {
    int x;
    int y;
    int size;
    std::vector<std::string> expected;
};

TEST(FrameProcessorDrawing, PointsAreSquaresThatNeverReachTheLastRowOrColumn) {
    // The expected squares start at x - size / 2, raised to 0, and stop before the last row and
    // column. (2,2) size 3 covers 1..3. (0,0) size 3 covers 0..2, not -1..1. (5,5) size 3 keeps
    // only (4,4). Sizes of 0 or less, or points far outside the layer, draw nothing.
    const PointCase cases[] = {
        {2, 2, 3, {"......", ".###..", ".###..", ".###..", "......", "......"}},
        {5, 5, 3, {"......", "......", "......", "......", "....#.", "......"}},
        {0, 0, 1, {"#.....", "......", "......", "......", "......", "......"}},
        {0, 0, 3, {"###...", "###...", "###...", "......", "......", "......"}},
        {9, 9, 3, {"......", "......", "......", "......", "......", "......"}},
        {-40, 2, 2, {"......", "##....", "##....", "......", "......", "......"}},
        {2, 2, 0, {"......", "......", "......", "......", "......", "......"}},
        {2, 2, -3, {"......", "......", "......", "......", "......", "......"}},
        {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 5,
         {"......", "......", "......", "......", "......", "......"}},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " size " + std::to_string(c.size));
        Layer<unsigned char> layer(6, 6, nullptr, FrameColorSpace::Grey);
        FrameProcessor::drawPoint(layer, c.x, c.y, 9, c.size);
        EXPECT_EQ(picture(layer, 9), c.expected);
    }
}

struct PolygonCase {
    const char* name;
    std::vector<PlanarPoint> vertices;
    std::vector<std::string> expected;
};

PlanarPoint at(float x, float y) {
    return TooN::makeVector(x, y);
}

TEST(FrameProcessorDrawing, ConvexPolygonsAreScanConverted) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Vertices are truncated toward zero. Rows run from the top vertex to the bottom one
    // inclusive, and each span stops one pixel before the right edge: the square from 1 to 4 fills
    // rows 1..4 but columns 1..3. Degenerate, NaN and out-of-range inputs draw nothing.
    const PolygonCase cases[] = {
        {"triangle",
         {at(0, 0), at(4, 0), at(0, 4)},
         {"####..", "###...", "##....", "#.....", "......", "......"}},
        {"square", {at(1, 1), at(4, 1), at(4, 4), at(1, 4)},
         {"......", ".###..", ".###..", ".###..", ".###..", "......"}},
        {"clipped on the left", {at(-3, 1), at(3, 1), at(3, 3), at(-3, 3)},
         {"......", "###...", "###...", "###...", "......", "......"}},
        {"fractional vertices truncate", {at(1.9f, 1.2f), at(4.7f, 1.9f), at(4.2f, 3.99f), at(1.1f, 3.5f)},
         {"......", ".###..", ".###..", ".###..", "......", "......"}},
        {"below and right of the layer", {at(3, 3), at(20, 3), at(20, 20), at(3, 20)},
         {"......", "......", "......", "...###", "...###", "...###"}},
        {"all on one height", {at(0, 2), at(5, 2), at(3, 2)}, std::vector<std::string>(6, "......")},
        {"one vertex", {at(2, 2)}, std::vector<std::string>(6, "......")},
        {"not a number", {at(0, 0), at(4, 0), at(nan, 4)}, std::vector<std::string>(6, "......")},
        {"far beyond the limit", {at(0, 0), at(4, 0), at(0, 1e12f)}, std::vector<std::string>(6, "......")},
    };
    for (const PolygonCase& c : cases) {
        SCOPED_TRACE(c.name);
        Layer<unsigned char> layer(6, 6, nullptr, FrameColorSpace::Grey);
        FrameProcessor::drawFilledConvexPolygon<unsigned char>(layer, c.vertices, 255);
        EXPECT_EQ(picture(layer, 255), c.expected);
    }
}

// The scan conversion walked one row at a time, each chain's x moved by its error term as
// the walk is described; the drawing computes each row's x directly.
std::vector<std::string> steppedPolygon(const std::vector<PlanarPoint>& v, int width, int height) {
    std::vector<std::string> rows(height, std::string(width, '.'));
    const int n = static_cast<int>(v.size());
    int top = 0;
    int bottom = 0;
    for (int i = 1; i < n; ++i) {
        top = v[i][1] < v[top][1] ? i : top;
        bottom = v[i][1] > v[bottom][1] ? i : bottom;
    }
    // static_cast truncates toward zero, so -3.5 maps to -3, which is the same truncation the
    // drawing cases expect.
    const auto X = [&](int i) { return static_cast<int>(v[i][0]); };
    const auto Y = [&](int i) { return static_cast<int>(v[i][1]); };
    struct Chain {
        int step;
        int from;
        int to;
        int x;
        long e;
    };
    // Adding n before the modulo keeps the index non-negative when step is -1.
    const auto next = [n](const Chain& c, int i) { return (i + c.step + n) % n; };
    const auto enter = [&](Chain& c) {
        // Skips horizontal edges, so a chain always starts on an edge that spans at least one row
        // and |dy| is never 0 while it is walked.
        while (Y(next(c, c.from)) == Y(c.from)) {
            c.from = next(c, c.from);
        }
        c.to = next(c, c.from);
        c.x = X(c.from);
        c.e = 2L * std::abs(X(c.to) - X(c.from)) - std::abs(Y(c.to) - Y(c.from));
    };
    // The span is half-open on the increasing chain's side: from 1 to 4 fills 1..3, and from 4 to
    // 1 fills 2..4. The second form is used when the polygon runs the other way round.
    const auto fill = [&](int row, int from, int to) {
        if (row < 0 || row >= height) {
            return;
        }
        const int first = from <= to ? from : to + 1;
        const int last = from <= to ? to - 1 : from;
        for (int x = std::max(first, 0); x <= std::min(last, width - 1); ++x) {
            rows[row][x] = '#';
        }
    };
    Chain decreasing{-1, top, 0, 0, 0};
    Chain increasing{+1, top, 0, 0, 0};
    enter(decreasing);
    enter(increasing);
    // Triangle (0,0),(4,0),(0,4): the decreasing chain enters at x 0 toward (0,4). The increasing
    // chain skips the flat top edge and enters at x 4 with e = 8 - 4 = 4, so row 0 fills 0..3.
    fill(Y(top), decreasing.x, increasing.x);
    for (int row = Y(top) + 1; row <= Y(bottom); ++row) {
        for (Chain* chain : {&decreasing, &increasing}) {
            const int dx = X(chain->to) - X(chain->from);
            // In the triangle, row 1 steps the increasing chain once: x becomes 3 and e becomes
            // -4; the e += 8 after the fill brings it back to 4, so x drops by one each row.
            while (chain->e >= 0) {
                chain->x += dx >= 0 ? 1 : -1;
                chain->e -= 2L * std::abs(Y(chain->to) - Y(chain->from));
            }
        }
        fill(row, decreasing.x, increasing.x);
        for (Chain* chain : {&decreasing, &increasing}) {
            if (row == Y(chain->to)) {
                chain->from = chain->to;
                // At the bottom row there is no further edge to enter.
                if (row < Y(bottom)) {
                    enter(*chain);
                }
            } else {
                chain->e += 2L * std::abs(X(chain->to) - X(chain->from));
            }
        }
    }
    return rows;
}

TEST(FrameProcessorDrawing, RandomConvexPolygonsMatchTheRowByRowWalk) {
    std::mt19937 random(42);
    std::uniform_real_distribution<float> centre(-10.0f, 50.0f);
    std::uniform_real_distribution<float> radius(2.0f, 30.0f);
    std::uniform_real_distribution<float> turn(0.3f, 1.4f);
    // The fixed seed makes the 200 trials repeatable. Centres from -10 to 50 and radii up to 30
    // push many polygons past the edges of the 40 by 40 layer, which exercises clipping.
    for (int trial = 0; trial < 200; ++trial) {
        // Vertices on an ellipse at increasing angles are convex and in boundary order.
        const float cx = centre(random);
        const float cy = centre(random);
        const float rx = radius(random);
        const float ry = radius(random);
        // Alternating the orientation exercises both orders of the span ends in fill.
        const bool clockwise = trial % 2 == 0;
        std::vector<PlanarPoint> vertices;
        // The angle stays below 6 radians, less than one full turn, so the vertices never wrap
        // back past the start.
        for (float angle = 0.0f; angle < 6.0f; angle += turn(random)) {
            const float a = clockwise ? angle : -angle;
            vertices.push_back(at(cx + rx * std::cos(a), cy + ry * std::sin(a)));
        }
        SCOPED_TRACE(trial);
        Layer<unsigned char> layer(40, 40, nullptr, FrameColorSpace::Grey);
        FrameProcessor::drawFilledConvexPolygon<unsigned char>(layer, vertices, 255);
        ASSERT_EQ(picture(layer, 255), steppedPolygon(vertices, 40, 40));
    }
}

}  // namespace
}  // namespace keldra::test

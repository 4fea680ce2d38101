/*
 * Tests the plane layout, which pairs a plane's pointer, byte size, pixel stride and row stride
 * with the shape shapeOf gives for a colour space, plane index, width and height. The first group
 * shows unset or too-small strides being replaced by the packed strides of that plane kind, while
 * larger ones are kept. The others check whether a plane holds every sample: the last row needs
 * only its own samples, a null pointer holds nothing, and offsets are computed in 64 bits, which
 * can still wrap. Rows of a short plane report how many leading samples they hold, and planes a
 * colour space lacks have empty shapes.
 */
#include "common/camera/CameraFramePlaneLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ovrix::common_code {
namespace {

using sdk::CameraFramePlane;
using sdk::ColorSpace;

struct LayoutCase {
    const char* name;
    ColorSpace colorSpace;
    std::size_t plane;
    int pixelStride;
    int rowStride;
    // The strides the layout should settle on, in bytes.
    std::uint64_t expectedSampleStride;
    std::uint64_t expectedRowStride;
};

// A 7 x 5 frame: chroma planes have 4 samples (or pairs) per row and 3 rows.
class CameraFramePlaneLayoutStrides : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CameraFramePlaneLayoutStrides, UnsetOrTooSmallStridesTakeThePackedLayoutOfThePlaneKind) {
    const LayoutCase& c = GetParam();
    // The 4096-byte plane is large enough that every case holds all its samples.
    std::vector<std::uint8_t> bytes(4096, 0);
    const CameraFramePlane plane(bytes.data(), static_cast<unsigned>(bytes.size()), c.pixelStride, c.rowStride);
    const CameraFramePlaneLayout layout(plane, CameraFramePlaneLayout::shapeOf(c.colorSpace, c.plane, 7, 5));
    EXPECT_EQ(layout.sampleStride(), c.expectedSampleStride);
    EXPECT_EQ(layout.rowStride(), c.expectedRowStride);
    EXPECT_TRUE(layout.holdsAllSamples());
}

// Worked strides for 7 x 5: a luma row stride of 6 is below 7 samples and becomes 7; chroma has 4
// samples per row, so a sample stride of 2 gives 8; RGB gives 3 * 7 = 21; grey with 2-byte samples
// gives 14; a planar chroma stride of 1 and 4 is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraFramePlaneLayoutStrides,
    ::testing::Values(LayoutCase{"LumaUnset", ColorSpace::Yuv420, 0, 0, 0, 1, 7},
                      LayoutCase{"LumaPadded", ColorSpace::YuvNv21, 0, 1, 16, 1, 16},
                      LayoutCase{"LumaRowStrideTooSmall", ColorSpace::Yuv420, 0, 1, 6, 1, 7},
                      // The three-plane chroma of the Parts' packed layout: every second byte.
                      LayoutCase{"ThreePlaneChromaUnset", ColorSpace::Yuv420, 1, 0, 0, 2, 8},
                      LayoutCase{"ThreePlaneChromaPlanar", ColorSpace::Yuv420, 2, 1, 4, 1, 4},
                      LayoutCase{"ThreePlaneChromaNegative", ColorSpace::YuvYv12, 2, -3, 0, 2, 8},
                      LayoutCase{"Nv21PairsUnset", ColorSpace::YuvNv21, 1, 0, 0, 2, 8},
                      LayoutCase{"Nv21PairsStrideBelowPair", ColorSpace::YuvNv21, 1, 1, 0, 2, 8},
                      LayoutCase{"RgbUnset", ColorSpace::Rgb, 0, 0, 0, 3, 21},
                      LayoutCase{"RgbaPadded", ColorSpace::Rgba, 0, 4, 32, 4, 32},
                      LayoutCase{"GreyWideSamples", ColorSpace::Grayscale, 0, 2, 0, 2, 14}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(CameraFramePlaneLayout, PlanesTooSmallOrWithoutDataDoNotHoldTheirSamples) {
    std::vector<std::uint8_t> bytes(7 * 5, 0);
    const auto luma = CameraFramePlaneLayout::shapeOf(ColorSpace::Grayscale, 0, 7, 5);
    // Packed 7 x 5 needs exactly 35 bytes, so 34 is one short.
    EXPECT_TRUE(CameraFramePlaneLayout(CameraFramePlane(bytes.data(), 35, 1, 7), luma).holdsAllSamples());
    EXPECT_FALSE(CameraFramePlaneLayout(CameraFramePlane(bytes.data(), 34, 1, 7), luma).holdsAllSamples());
    // Padded rows: the last row needs only its own samples, not a whole row stride.
    bytes.resize(40);
    // With stride 8 the plane needs 4 * 8 + 7 = 39 bytes.
    EXPECT_FALSE(CameraFramePlaneLayout(CameraFramePlane(bytes.data(), 38, 1, 8), luma).holdsAllSamples());
    EXPECT_TRUE(CameraFramePlaneLayout(CameraFramePlane(bytes.data(), 39, 1, 8), luma).holdsAllSamples());
    // A null pointer holds nothing, whatever size is claimed.
    EXPECT_FALSE(CameraFramePlaneLayout(CameraFramePlane(nullptr, 4096, 1, 7), luma).holdsAllSamples());
    // Strides near the 32-bit limit are worked out in 64 bits, not wrapped into range.
    EXPECT_FALSE(CameraFramePlaneLayout(CameraFramePlane(bytes.data(), 35, 1, 2147483647), luma).holdsAllSamples());
    EXPECT_FALSE(
        CameraFramePlaneLayout(CameraFramePlane(bytes.data(), 35, 2147483647, 0), luma).holdsAllSamples());
    // 33 samples 2^30 bytes apart in 1041204193 rows: the span of the plane is 2^64 + 1 bytes,
    // which wraps to 1 in 64 bits.
    const CameraFramePlaneLayout wrapping(CameraFramePlane(bytes.data(), 1, 1 << 30, 0),
                                          CameraFramePlaneLayout::shapeOf(ColorSpace::Grayscale, 0, 33, 1041204193));
    EXPECT_FALSE(wrapping.holdsAllSamples());
    // In a one-byte plane, sample 0 at offset 0 fits but sample 1 at 2^30 does not.
    EXPECT_EQ(wrapping.samplesHeldInRow(0), 1u);
    // Row 2^34 starts 33 * 2^64 bytes in, which wraps to the plane's first byte.
    EXPECT_EQ(wrapping.samplesHeldInRow(std::uint64_t{1} << 34), 0u);
}

TEST(CameraFramePlaneLayout, RowsOfAShortPlaneHoldTheirLeadingSamples) {
    // 54 bytes: rows 0 and 1 fill 42, row 2 starts at byte 42 with 12 bytes left for 4 pixels, and
    // row 3 would start at byte 63, past the end.
    std::vector<std::uint8_t> bytes(3 * 7 * 2 + 4 * 3, 0);  // two RGB rows and four pixels
    const CameraFramePlaneLayout layout(CameraFramePlane(bytes.data(), static_cast<unsigned>(bytes.size()), 3, 21),
                                        CameraFramePlaneLayout::shapeOf(ColorSpace::Rgb, 0, 7, 5));
    EXPECT_FALSE(layout.holdsAllSamples());
    EXPECT_EQ(layout.samplesHeldInRow(0), 7u);
    EXPECT_EQ(layout.samplesHeldInRow(1), 7u);
    EXPECT_EQ(layout.samplesHeldInRow(2), 4u);
    EXPECT_EQ(layout.samplesHeldInRow(3), 0u);
}

TEST(CameraFramePlaneLayout, PlanesAColorSpaceDoesNotHaveAreEmpty) {
    // RGB has no plane 1, NV21 no plane 2, three-plane YUV no plane 3, and an undefined colour
    // space has no planes at all.
    for (const auto& shape : {CameraFramePlaneLayout::shapeOf(ColorSpace::Rgb, 1, 7, 5),
                              CameraFramePlaneLayout::shapeOf(ColorSpace::YuvNv21, 2, 7, 5),
                              CameraFramePlaneLayout::shapeOf(ColorSpace::Yuv420, 3, 7, 5),
                              CameraFramePlaneLayout::shapeOf(ColorSpace::Undefined, 0, 7, 5)}) {
        EXPECT_EQ(shape.samples * shape.rows, 0u);
    }
}

}  // namespace
}  // namespace ovrix::common_code

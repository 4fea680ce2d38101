/*
 * Compresses synthetic pictures with libjpeg in many codings and checks decodeJpeg against
 * FreeImage's JPEG loader, with and without a request for grey. Both must succeed or fail together
 * and give the same size, colour space and pixels. Other tests insert segments the loader passes
 * over, cut the data short, and rewrite the frame header to state a huge size. These expect Failed
 * or TooLarge, heap use bounded as measured by AllocationCounter, and, where checked, an image
 * left as it was.
 */
#include "engine/imaging/JpegDecoding.h"

#include "tests/engine/imaging/JpegStatedSize.h"
#include "tests/engine/support/ImageTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace keldra::test {
namespace {

using ovrix::test::AllocationCounter;

// How a test picture is compressed.
struct Coding {
    // Label used in failure traces.
    const char* name;
    int width;
    int height;
    J_COLOR_SPACE colorSpace;  // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK (written with an Adobe marker)
    int lumaSampling[2] = {2, 2};  // horizontal and vertical factors of the first component
    // Written with jpeg_simple_progression's scan script.
    bool progressive = false;
    // Sets arith_code, so arithmetic rather than Huffman entropy coding.
    bool arithmetic = false;
    // Passed as restart_interval; 0 writes no restart markers.
    unsigned restartInterval = 0;
    // Sequential, one scan per component (the whole picture is then buffered as in a
    // progressive one).
    bool scanPerComponent = false;
};

// Error manager with a jump target. pub is the first member, so the jpeg_error_mgr pointer the
// library hands back can be cast to the whole struct.
struct EncoderErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Compresses a textured picture with the codec library itself, so that every coding the
// decoder meets can be made. Empty when the codec library cannot write the coding.
std::vector<unsigned char> jpegOf(const Coding& coding) {
    // 1 component for grey, 4 for CMYK, 3 otherwise.
    const int components = coding.colorSpace == JCS_GRAYSCALE ? 1 : (coding.colorSpace == JCS_CMYK ? 4 : 3);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(coding.width) * coding.height * components);
    for (int y = 0; y < coding.height; ++y) {
        for (int x = 0; x < coding.width; ++x) {
            for (int c = 0; c < components; ++c) {
                // A ramp with a channel offset of 70, plus a checker of 3 x 5 cells adding 90, so
                // the picture has edges and its channels differ; e.g. x 3, y 0, channel 0 gives 33
                // + 90 = 123.
                pixels[(static_cast<std::size_t>(y) * coding.width + x) * components + c] =
                    static_cast<unsigned char>((x * 11 + y * 5 + c * 70 + ((x / 3 + y / 5) % 2) * 90) % 256);
            }
        }
    }
    jpeg_compress_struct info{};
    EncoderErrors errors{};
    info.err = jpeg_std_error(&errors.pub);
    // libjpeg's default error_exit ends the process. This one jumps back to the setjmp below
    // instead, so that path must free the encoder and the buffer itself.
    errors.pub.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<EncoderErrors*>(common->err)->jump, 1);
    };
    // jpeg_mem_dest allocates the output with malloc and reports its length in size, hence
    // std::free after copying.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Reached again through longjmp on any encoder error, such as a coding libjpeg cannot write,
    // giving an empty result.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(coding.width);
    info.image_height = static_cast<JDIMENSION>(coding.height);
    info.input_components = components;
    info.in_color_space = coding.colorSpace;
    // jpeg_set_defaults reads in_color_space, so it must follow the lines above; the settings
    // after it override its defaults.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    // Only the first component's factors change, and the others keep 1 x 1, so {2, 2} gives 4:2:0
    // and {4, 1} gives 4:1:1. Grey has a single component and keeps its default.
    if (components > 1) {
        info.comp_info[0].h_samp_factor = coding.lumaSampling[0];
        info.comp_info[0].v_samp_factor = coding.lumaSampling[1];
    }
    if (coding.progressive) {
        jpeg_simple_progression(&info);
    }
    // One entry per component, up to 4 for CMYK. The zeroed Ss, Ah and Al make each scan a full
    // sequential pass once Se is 63.
    jpeg_scan_info scans[4] = {};
    if (coding.scanPerComponent) {
        for (int c = 0; c < components; ++c) {
            scans[c].comps_in_scan = 1;
            scans[c].component_index[0] = c;
            scans[c].Se = 63;
        }
        info.scan_info = scans;
        info.num_scans = components;
    }
    info.arith_code = coding.arithmetic ? TRUE : FALSE;
    info.restart_interval = coding.restartInterval;
    // TRUE writes complete tables.
    jpeg_start_compress(&info, TRUE);
    // One row per call; next_scanline advances as rows are accepted.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &pixels[static_cast<std::size_t>(info.next_scanline) * coding.width * components];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // Copied before the malloc-ed buffer is freed.
    std::vector<unsigned char> jpeg(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return jpeg;
}

// What the image library's JPEG loader makes of the data, in the image's layout: rows top
// first, red first; empty when it decodes nothing.
std::pair<Image8, bool> imageLibraryDecoding(const std::vector<unsigned char>& jpeg, bool grey) {
    // const_cast because the FreeImage memory API takes a non-const buffer.
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(jpeg.data()), static_cast<DWORD>(jpeg.size()));
    // JPEG_GREYSCALE asks the loader to convert to grey, the counterpart of decodeJpeg's grey
    // argument.
    Bitmap bitmap(FreeImage_LoadFromMemory(FIF_JPEG, memory, grey ? JPEG_GREYSCALE : 0));
    FreeImage_CloseMemory(memory);
    if (!bitmap) {
        return {Image8(), false};
    }
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap.get()));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap.get()));
    // 24 bits per pixel is taken as colour, anything else as grey.
    const bool colour = FreeImage_GetBPP(bitmap.get()) == 24;
    Image8 image(width, height, nullptr, colour ? FrameColorSpace::RGB : FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        // FreeImage stores scan lines bottom first, so line height - 1 - y is image row y.
        const BYTE* row = FreeImage_GetScanLine(bitmap.get(), height - 1 - y);
        for (int x = 0; x < width; ++x) {
            unsigned char* p = image.ptr(x, y);
            if (colour) {
                // FI_RGBA_* give each channel's byte offset in the platform's pixel order.
                p[0] = row[3 * x + FI_RGBA_RED];
                p[1] = row[3 * x + FI_RGBA_GREEN];
                p[2] = row[3 * x + FI_RGBA_BLUE];
            } else {
                p[0] = row[x];
            }
        }
    }
    return {image, true};
}

class JpegDecodingTest : public FreeImageTest {};

// Sizes such as 33 x 17, 45 x 9 and 1 x 1 leave partial blocks at the right and bottom edges.
TEST_F(JpegDecodingTest, GivesThePixelsOfTheImageLibrarysLoaderForEveryCoding) {
    const Coding codings[] = {
        {"grey 37 x 23", 37, 23, JCS_GRAYSCALE},
        {"colour 4:2:0, 40 x 30", 40, 30, JCS_RGB},
        {"colour 4:2:2, 33 x 17", 33, 17, JCS_RGB, {2, 1}},
        {"colour 4:4:4, 16 x 16", 16, 16, JCS_RGB, {1, 1}},
        {"colour 4:1:1, 45 x 9", 45, 9, JCS_RGB, {4, 1}},
        {"colour of one pixel", 1, 1, JCS_RGB},
        {"progressive colour", 50, 41, JCS_RGB, {2, 2}, true},
        {"progressive grey", 29, 31, JCS_GRAYSCALE, {1, 1}, true},
        {"restart after every block row", 48, 40, JCS_RGB, {2, 2}, false, false, 1},
        {"arithmetic coding", 40, 24, JCS_RGB, {2, 2}, false, true},
        {"a scan per component", 40, 24, JCS_RGB, {2, 2}, false, false, 0, true},
        {"CMYK with an Adobe marker", 24, 14, JCS_CMYK, {1, 1}},
    };
    for (const Coding& coding : codings) {
        const std::vector<unsigned char> jpeg = jpegOf(coding);
        // An empty result means libjpeg could not write the coding, and there would be nothing to
        // compare.
        ASSERT_FALSE(jpeg.empty()) << coding.name;
        for (const bool grey : {false, true}) {
            SCOPED_TRACE(std::string(coding.name) + (grey ? ", asked for grey" : ""));
            const auto [expected, decodes] = imageLibraryDecoding(jpeg, grey);
            Image8 image;
            const JpegDecoding result = decodeJpeg(jpeg.data(), jpeg.size(), grey, image);
            // decodeJpeg must succeed exactly when the loader does; when neither decodes, the
            // image is not inspected.
            ASSERT_EQ(result == JpegDecoding::Decoded, decodes);
            if (!decodes) {
                continue;  // CMYK cannot be made grey by the codec library
            }
            EXPECT_EQ(image.width, coding.width);
            EXPECT_EQ(image.height, coding.height);
            EXPECT_EQ(image.colorSpace, expected.colorSpace);
            EXPECT_EQ(bytesOf(image), bytesOf(expected));
        }
    }
}

// The bytes of `jpeg` with the marker segment `segment` put in front of its first scan.
std::vector<unsigned char> withSegmentBeforeTheScan(std::vector<unsigned char> jpeg,
                                                    const std::vector<unsigned char>& segment) {
    // Starts past the two-byte start-of-image marker. The first FF DA pair is taken as the start
    // of the scan, and the segment goes in right in front of it.
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(i), segment.begin(), segment.end());
            return jpeg;
        }
    }
    ADD_FAILURE() << "no scan";
    return jpeg;
}

TEST_F(JpegDecodingTest, WhatTheLoaderPassesOverIsPassedOver) {
    const std::vector<unsigned char> plain = jpegOf({"colour", 24, 16, JCS_RGB});
    std::vector<unsigned char> trailing = plain;
    trailing.insert(trailing.end(), {'t', 'a', 'i', 'l'});
    // The comment segment states length 5, its two length bytes plus 'abc'. The reserved FF 02
    // segment states 4, covering two zero bytes. The stray pair carries no marker at all.
    const std::vector<std::pair<const char*, std::vector<unsigned char>>> cases = {
        {"bytes after the end marker", trailing},
        {"a comment", withSegmentBeforeTheScan(plain, {0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'})},
        {"a reserved marker", withSegmentBeforeTheScan(plain, {0xFF, 0x02, 0x00, 0x04, 0x00, 0x00})},
        {"stray bytes between segments", withSegmentBeforeTheScan(plain, {0x12, 0x34})},
    };
    for (const auto& [name, jpeg] : cases) {
        SCOPED_TRACE(name);
        const auto [expected, decodes] = imageLibraryDecoding(jpeg, false);
        Image8 image;
        ASSERT_EQ(decodeJpeg(jpeg.data(), jpeg.size(), false, image) == JpegDecoding::Decoded, decodes);
        // Compared whether or not decoding succeeded.
        EXPECT_EQ(bytesOf(image), bytesOf(expected));
    }
}

TEST_F(JpegDecodingTest, DataThatEndsBeforeItsImageFailsAndLeavesTheImageAsItWas) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::vector<unsigned char> jpeg = jpegOf({"colour", 64, 48, JCS_RGB, {2, 2}, progressive});
        Image8 whole;
        ASSERT_EQ(decodeJpeg(jpeg.data(), jpeg.size(), false, whole), JpegDecoding::Decoded);
        // Every cut from inside the first scan on, the end marker's own two bytes included.
        std::size_t firstScan = 0;
        // Assumes a scan is present and stops at its first FF DA pair.
        while (!(jpeg[firstScan] == 0xFF && jpeg[firstScan + 1] == 0xDA)) {
            ++firstScan;
        }
        // Cuts advance by 7 until within 4 bytes of the end, then by 1. Each of the last lengths
        // is therefore tried, down to one that drops only the final byte of the end marker.
        for (std::size_t length = firstScan + 20; length < jpeg.size(); length += (length + 4 < jpeg.size() ? 7 : 1)) {
            SCOPED_TRACE(length);
            // A 2 x 3 RGBA image that a failed decode must neither resize nor reformat.
            Image8 image(2, 3, nullptr, FrameColorSpace::RGBA);
            EXPECT_EQ(decodeJpeg(jpeg.data(), length, false, image), JpegDecoding::Failed);
            EXPECT_EQ(image.width, 2);
            EXPECT_EQ(image.colorSpace, FrameColorSpace::RGBA);
        }
    }
}

TEST_F(JpegDecodingTest, AFewHundredBytesStating25MegapixelsCostWhatTheyHold) {
    const std::vector<unsigned char> small = jpegOf({"colour", 16, 16, JCS_RGB});
    // Only the frame header changes, so the data still holds a 16 x 16 picture's scans while
    // stating 5000 x 5000, 25 megapixels.
    const std::vector<unsigned char> claims = withStatedSize(small, 5000, 5000);
    ASSERT_LT(claims.size(), 1000u);
    for (const bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        AllocationCounter allocations;
        Image8 image;
        EXPECT_EQ(decodeJpeg(claims.data(), claims.size(), grey, image), JpegDecoding::Failed);
        // 2 << 20 is 2 MiB; one buffer for all 5000 stated rows in colour would need 75,000,000
        // bytes.
        EXPECT_LT(allocations.largest(), std::size_t{2} << 20) << "the rows decoded, not the rows stated";
    }
    Image8 image;
    // 32769 x 2 and 8193 x 8193 must give TooLarge from the stated size alone. withStatedSize
    // keeps the length, so small.size() matches the buffer, and the temporary lives to the end of
    // the full expression.
    EXPECT_EQ(decodeJpeg(withStatedSize(small, 32769, 2).data(), small.size(), false, image), JpegDecoding::TooLarge);
    EXPECT_EQ(decodeJpeg(withStatedSize(small, 8193, 8193).data(), small.size(), false, image), JpegDecoding::TooLarge);
}

// A picture coded in several scans is held whole as coefficients before its first row: a few
// hundred bytes stating 25 megapixels would have the codec library reserve and clear 150 MB
// before finding the data missing. It is refused before, however it is coded.
TEST_F(JpegDecodingTest, AMultiScanHeaderStating25MegapixelsIsRefusedBeforeItsCoefficients) {
    // 8 x 8 pictures, each written in more than one scan.
    const Coding codings[] = {
        {"progressive", 8, 8, JCS_RGB, {1, 1}, true},
        {"progressive, arithmetic coding", 8, 8, JCS_RGB, {1, 1}, true, true},
        {"a scan per component", 8, 8, JCS_RGB, {1, 1}, false, false, 0, true},
    };
    for (const Coding& coding : codings) {
        const std::vector<unsigned char> claims = withStatedSize(jpegOf(coding), 5000, 5000);
        ASSERT_LT(claims.size(), 1000u) << coding.name;
        for (const bool grey : {false, true}) {
            SCOPED_TRACE(std::string(coding.name) + (grey ? ", asked for grey" : ""));
            // Counts from construction on; the peak is compared with 16ll << 20, which is 16 MiB.
            const AllocationCounter heap;
            // A 2 x 3 RGBA image whose width must survive the refusal.
            Image8 image(2, 3, nullptr, FrameColorSpace::RGBA);
            EXPECT_EQ(decodeJpeg(claims.data(), claims.size(), grey, image), JpegDecoding::TooLarge);
            EXPECT_LT(heap.peakBytes(), 16ll << 20);
            EXPECT_EQ(image.width, 2);
        }
    }
}

// The cap on the codec library's memory leaves room for real photos: a progressive one of 12
// megapixels at full chroma, 72 MB of coefficients, decodes.
TEST_F(JpegDecodingTest, AProgressivePhotoOf12MegapixelsAtFullChromaDecodes) {
    // 4000 x 3000 with every component at 1 x 1 sampling, so all three planes are full size.
    const std::vector<unsigned char> jpeg = jpegOf({"progressive 4:4:4", 4000, 3000, JCS_RGB, {1, 1}, true});
    Image8 image;
    ASSERT_EQ(decodeJpeg(jpeg.data(), jpeg.size(), false, image), JpegDecoding::Decoded);
    EXPECT_EQ(image.width, 4000);
    EXPECT_EQ(image.height, 3000);
    EXPECT_EQ(image.colorSpace, FrameColorSpace::RGB);
}

TEST_F(JpegDecodingTest, DataThatIsNoJpegFails) {
    // 300 noise bytes; then only the start-of-image marker and one FF byte; then a null pointer
    // with a non-zero length. None of these may touch the image, which keeps width 0.
    const std::vector<unsigned char> notJpeg = noise(300, 5);
    const std::vector<unsigned char> header = {0xFF, 0xD8, 0xFF};
    Image8 image;
    EXPECT_EQ(decodeJpeg(notJpeg.data(), notJpeg.size(), false, image), JpegDecoding::Failed);
    EXPECT_EQ(decodeJpeg(header.data(), header.size(), false, image), JpegDecoding::Failed);
    EXPECT_EQ(decodeJpeg(nullptr, 10, false, image), JpegDecoding::Failed);
    EXPECT_EQ(image.width, 0);
}

}  // namespace
}  // namespace keldra::test

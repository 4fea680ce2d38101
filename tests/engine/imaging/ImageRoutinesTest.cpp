/*
 * Checks the scalar pixel routines against hand-worked values: RGB and RGBA to grey, grey to RGB,
 * 2x and 3x subsampling, and the integral image. Each output buffer is longer than the routine's
 * output and pre-filled with a marker, or 0xDEAD for the integral. The expected vectors therefore
 * also show that nothing is written past the output, and that nothing at all is written for empty,
 * negative or too small inputs.
 */
#include "engine/imaging/ImageRoutines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldra {
namespace {

// Filler for output bytes the routines must not touch; a test fails if any of them changes.
constexpr unsigned char kMarker = 0xAB;

TEST(ImageRoutines, GreyValues) {
    struct Case {
        unsigned char r, g, b, grey;
    };
    // The RGBA copies carry alpha 77. Equal expectations for both sources therefore show that
    // alpha does not change the grey value.
    const Case cases[] = {{255, 255, 255, 255}, {255, 0, 0, 76}, {0, 255, 0, 149}, {0, 0, 255, 29}, {0, 0, 0, 0},
                          {100, 150, 200, 140}};
    std::vector<unsigned char> rgb, rgba, expected;
    for (const Case& c : cases) {
        rgb.insert(rgb.end(), {c.r, c.g, c.b});
        rgba.insert(rgba.end(), {c.r, c.g, c.b, 77});
        expected.push_back(c.grey);
    }
    const int count = static_cast<int>(expected.size());
    // One byte more than count; the marker appended to expected afterwards must survive in that
    // last byte.
    std::vector<unsigned char> fromRgb(count + 1, kMarker), fromRgba(count + 1, kMarker);
    ir_rgb2grayscale(fromRgb.data(), rgb.data(), count);
    ir_rgba2grayscale(fromRgba.data(), rgba.data(), count);
    expected.push_back(kMarker);
    EXPECT_EQ(fromRgb, expected);
    EXPECT_EQ(fromRgba, expected);

    // Three grey values become three RGB triples, 9 bytes in all; the tenth byte must keep its
    // marker.
    std::vector<unsigned char> grey = {0, 9, 255};
    std::vector<unsigned char> expanded(10, kMarker);
    ir_grayscale2rgb(expanded.data(), grey.data(), 3);
    EXPECT_EQ(expanded, (std::vector<unsigned char>{0, 0, 0, 9, 9, 9, 255, 255, 255, kMarker}));

    // A count of 0 or -3 must write nothing in all three routines, even though the sources hold
    // data.
    for (int count : {0, -3}) {
        std::vector<unsigned char> untouched(4, kMarker);
        ir_rgb2grayscale(untouched.data(), rgb.data(), count);
        ir_rgba2grayscale(untouched.data(), rgba.data(), count);
        ir_grayscale2rgb(untouched.data(), grey.data(), count);
        EXPECT_EQ(untouched, std::vector<unsigned char>(4, kMarker));
    }
}

TEST(ImageRoutines, Subsampling) {
    using Routine = void (*)(unsigned char*, unsigned char*, int, int);
    struct Case {
        std::string name;
        Routine routine;
        int width;
        std::vector<unsigned char> src;
        std::vector<unsigned char> expected;  // then markers
    };
    // For 2x, width 1, a single row or width 0 leave no whole 2x2 block, so nothing is written;
    // for 3x the same holds for width 2 or two rows. Widths 3 and 7 show that columns and rows
    // left over after whole blocks are dropped: the 200s and the 9s never reach the output.
    const Case cases[] = {
        // avg(avg(10, 12), avg(11, 13)) = avg(11, 12) = 12
        {"2x 2x2", ir_subsample2x, 2, {10, 11, 12, 13}, {12}},
        {"2x 3x3 reads the top-left block", ir_subsample2x, 3, {10, 11, 200, 12, 13, 200, 200, 200, 200}, {12}},
        {"2x 4x2", ir_subsample2x, 4, {255, 0, 1, 2, 0, 0, 2, 2}, {64, 2}},
        {"2x width 1", ir_subsample2x, 1, {1, 2, 3, 4}, {}},
        {"2x one row", ir_subsample2x, 4, {1, 2, 3, 4}, {}},
        {"2x width 0", ir_subsample2x, 0, {1, 2, 3, 4}, {}},
        // (0 + 0 + 0 + (255 >> 1)) >> 2 = 31
        {"3x d only", ir_subsample3x, 3, {0, 0, 9, 0, 255, 9, 9, 9, 9}, {31}},
        // (255 + 0 + 0 + (255 >> 1)) >> 2 = 95
        {"3x a only", ir_subsample3x, 3, {255, 0, 0, 0, 0, 0, 0, 0, 0}, {95}},
        {"3x constant", ir_subsample3x, 3, {70, 70, 70, 70, 70, 70, 70, 70, 70}, {70}},
        {"3x 7x3 ignores the remainder", ir_subsample3x, 7,
         {4, 4, 0, 8, 8, 0, 9, 4, 4, 0, 8, 8, 0, 9, 0, 0, 0, 0, 0, 0, 9}, {4, 8}},
        {"3x width 2", ir_subsample3x, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
        {"3x two rows", ir_subsample3x, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> src = c.src;
        // Four markers past the expected output catch writes beyond it.
        std::vector<unsigned char> dst(c.expected.size() + 4, kMarker);
        // The last argument is the whole source length, so the row count follows from it and the
        // width; e.g. 10 bytes at width 5 give two rows.
        c.routine(dst.data(), src.data(), c.width, static_cast<int>(src.size()));
        std::vector<unsigned char> expected = c.expected;
        expected.resize(dst.size(), kMarker);
        EXPECT_EQ(dst, expected);
    }
}

TEST(ImageRoutines, IntegralImage) {
    std::vector<unsigned char> src = {1, 2, 3, 4};
    std::vector<unsigned int> integral(9 + 1, 0xDEADu);
    // Width 3 and length 9 describe the 3 x 3 integral over a 2 x 2 source. Row 0 and column 0 are
    // zeros, and each other entry sums the source above and to the left, e.g. 1 + 2 + 3 + 4 = 10
    // in the corner. The tenth entry must stay 0xDEAD.
    ir_integrateImageOCV(integral.data(), src.data(), 3, 9);
    EXPECT_EQ(integral, (std::vector<unsigned int>{0, 0, 0, 0, 1, 3, 0, 4, 10, 0xDEADu}));

    // A source of width 0 gives a column of zeros.
    std::vector<unsigned int> column(3, 0xDEADu);
    ir_integrateImageOCV(column.data(), src.data(), 1, 3);
    EXPECT_EQ(column, (std::vector<unsigned int>{0, 0, 0}));

    // No whole row, or no width: nothing is written.
    std::vector<unsigned int> untouched(4, 0xDEADu);
    // Length 4 is below width 5, so it holds no whole row.
    ir_integrateImageOCV(untouched.data(), src.data(), 5, 4);
    ir_integrateImageOCV(untouched.data(), src.data(), 0, 4);
    EXPECT_EQ(untouched, std::vector<unsigned int>(4, 0xDEADu));

    // 255 over a 300 x 300 source.
    std::vector<unsigned char> bright(300 * 300, 255);
    std::vector<unsigned int> big(301 * 301);
    // A 301 x 301 integral over 300 x 300 bytes of 255: the corner holds 22,950,000, and entry (7,
    // 150) sums 150 rows by 7 columns.
    ir_integrateImageOCV(big.data(), bright.data(), 301, 301 * 301);
    EXPECT_EQ(big.back(), 255u * 300 * 300);
    EXPECT_EQ(big[150 * 301 + 7], 255u * 150 * 7);
}

}  // namespace
}  // namespace keldra

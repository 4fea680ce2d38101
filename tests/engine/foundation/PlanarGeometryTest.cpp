/*
 * Tests for planar geometry helpers on 3 x 3 float homographies: mapping points with division by
 * the third coordinate, telling whether mapped quadrilaterals are simple, taking the bounds of
 * point lists, determinants and inverses, and the truncated integer box of a projected target
 * rectangle. Each test builds matrices row by row through matrixOf and checks exact or near values
 * against hand-worked numbers.
 */
#include "engine/foundation/PlanarGeometry.h"


#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace keldra {
namespace {

PlanarPoint at(float x, float y) {
    return TooN::makeVector(x, y);
}

// Reads exactly nine values in row-major order into the matrix.
PlanarMatrix matrixOf(std::initializer_list<float> rowMajor) {
    PlanarMatrix m;
    auto value = rowMajor.begin();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m(r, c) = *value++;
        }
    }
    return m;
}

const PlanarMatrix kIdentity = matrixOf({1, 0, 0, 0, 1, 0, 0, 0, 1});

TEST(PlanarTransform, AppliesTheHomographyAndReplacesTheOutputList) {
    const PlanarMatrix h = matrixOf({2, 0, 1, 0, 3, -1, 0, 0, 2});
    PlanarPoint out;
    transformPoint(h, at(1, 2), out);
    EXPECT_FLOAT_EQ(out[0], 1.5f);  // (2 + 1) / 2
    EXPECT_FLOAT_EQ(out[1], 2.5f);  // (6 - 1) / 2

    std::vector<PlanarPoint> list{at(9, 9), at(9, 9), at(9, 9)};
    // The three placeholders must be replaced, not appended to; (0, 0) maps to (1, -1, 2), so it
    // becomes (0.5, -0.5).
    transformPerspective({at(0, 0), at(1, 2)}, list, h);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FLOAT_EQ(list[0][0], 0.5f);
    EXPECT_FLOAT_EQ(list[0][1], -0.5f);
    EXPECT_FLOAT_EQ(list[1][0], 1.5f);
}

struct SimplicityCase {
    const char* name;
    std::vector<PlanarPoint> corners;
    PlanarMatrix homography;
    bool simple;
};

TEST(PlanarTransform, TellsSimpleQuadrilateralsFromBowTies) {
    const std::vector<PlanarPoint> square{at(0, 0), at(1, 0), at(1, 1), at(0, 1)};
    // The cases cover crossing sides in each of the two opposite pairs, a projection onto one line
    // that still counts as simple, sides that only touch, and a list of three corners, which never
    // passes.
    const SimplicityCase cases[] = {
        {"square", square, kIdentity, true},
        {"bow-tie across the first pair of sides", {at(0, 0), at(1, 1), at(1, 0), at(0, 1)}, kIdentity, false},
        {"bow-tie across the second pair of sides", {at(0, 0), at(1, 0), at(0, 1), at(1, 1)}, kIdentity, false},
        {"everything on the x axis", square, matrixOf({1, 0, 0, 0, 0, 0, 0, 0, 1}), true},
        {"perspective keeps it simple", square, matrixOf({1, 0.2f, 0, 0.1f, 1, 0, 0.3f, 0.1f, 1}), true},
        {"touching sides count as crossing", {at(0, 0), at(2, 0), at(1, 0), at(1, 1)}, kIdentity, false},
        {"three corners", {at(0, 0), at(1, 0), at(1, 1)}, kIdentity, false},
    };
    for (const SimplicityCase& c : cases) {
        EXPECT_EQ(transformAndCalcBoundingBox(c.corners, c.homography), c.simple) << c.name;
    }
}

TEST(PlanarBounds, BoundingRectCoversNegativeCoordinates) {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    getBoundingRect({at(-5, -7), at(-2, -3)}, x, y, width, height);
    EXPECT_FLOAT_EQ(x, -5.0f);
    EXPECT_FLOAT_EQ(y, -7.0f);
    EXPECT_FLOAT_EQ(width, 3.0f);
    EXPECT_FLOAT_EQ(height, 4.0f);

    getBoundingRect({at(4, 1), at(-1, 6), at(2, -2)}, x, y, width, height);
    EXPECT_FLOAT_EQ(x, -1.0f);
    EXPECT_FLOAT_EQ(y, -2.0f);
    EXPECT_FLOAT_EQ(width, 5.0f);
    EXPECT_FLOAT_EQ(height, 8.0f);

    // An empty list leaves the starting extremes in place: x is the float maximum and width minus
    // infinity.
    getBoundingRect({}, x, y, width, height);
    EXPECT_EQ(x, std::numeric_limits<float>::max());
    EXPECT_EQ(width, -std::numeric_limits<float>::infinity());
}

TEST(PlanarMatrices, DeterminantsAndInverses) {
    EXPECT_FLOAT_EQ(getDeterminant(matrixOf({2, 0, 0, 0, 3, 0, 0, 0, 4})), 24.0f);
    // Cofactor expansion gives 1(50 - 48) - 2(40 - 42) + 3(32 - 35) = 2 + 4 - 9 = -3.
    EXPECT_FLOAT_EQ(getDeterminant(matrixOf({1, 2, 3, 4, 5, 6, 7, 8, 10})), -3.0f);

    struct InverseCase {
        PlanarMatrix matrix;
        PlanarMatrix inverse;
    };
    const InverseCase cases[] = {
        {kIdentity, kIdentity},
        {matrixOf({2, 0, 0, 0, 4, 0, 0, 0, 8}), matrixOf({0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f})},
        {matrixOf({1, 0, 3, 0, 1, -2, 0, 0, 1}), matrixOf({1, 0, -3, 0, 1, 2, 0, 0, 1})},
    };
    for (const InverseCase& c : cases) {
        const PlanarMatrix inverse = invertMatrix(c.matrix);
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                EXPECT_FLOAT_EQ(inverse(r, col), c.inverse(r, col)) << r << "," << col;
            }
        }
    }

    const PlanarMatrix general = matrixOf({1, 2, 3, 4, 5, 6, 7, 8, 10});
    // A general inverse is not exact in float, so it is checked through its product with the
    // original, within 1e-5.
    const PlanarMatrix product = general * invertMatrix(general);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(product(r, c), r == c ? 1.0f : 0.0f, 1e-5f);
        }
    }
    // The second row is twice the first, so the determinant is zero and the inverse entries come
    // out non-finite.
    const PlanarMatrix singular = invertMatrix(matrixOf({1, 2, 3, 2, 4, 6, 0, 0, 1}));
    EXPECT_FALSE(std::isfinite(singular(0, 0)));
}

TEST(PlanarBounds, BoundingBoxOfATargetTruncatesTheProjectedCorners) {
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
    // Target pixels moved by (0.9, 10.2): the right edge lands at 99.9.
    const PlanarMatrix upright = matrixOf({1, 0, 0.9f, 0, 1, 10.2f, 0, 0, 1});
    ASSERT_TRUE(calculateBoundingBox(upright, 99, 50, x, y, width, height));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 10);
    EXPECT_EQ(width, 99);   // trunc(99.9) - trunc(0.9)
    EXPECT_EQ(height, 50);  // trunc(60.2) - trunc(10.2)

    // For a 10 x 10 target moved by (-20.7, -3.5), the edges land at -20.7 and -10.7 and at -3.5
    // and 6.5; truncation gives -20 and -10, -3 and 6.
    const PlanarMatrix shifted = matrixOf({1, 0, -20.7f, 0, 1, -3.5f, 0, 0, 1});
    ASSERT_TRUE(calculateBoundingBox(shifted, 10, 10, x, y, width, height));
    EXPECT_EQ(x, -20);  // toward zero
    EXPECT_EQ(y, -3);
    EXPECT_EQ(width, -10 - -20);
    EXPECT_EQ(height, 6 - -3);

    struct Rejected {
        const char* name;
        PlanarMatrix homography;
    };
    // A third row of (1, 0, 0) gives corner (0, 0) a zero third coordinate; a 1e10 scale pushes x
    // past the int range; an all-zero matrix yields 0 / 0.
    for (const Rejected& c : {Rejected{"corner at infinity", matrixOf({1, 0, 0, 0, 1, 0, 1, 0, 0})},
                              Rejected{"beyond 32 bits", matrixOf({1e10f, 0, 0, 0, 1, 0, 0, 0, 1})},
                              Rejected{"not a number", matrixOf({0, 0, 0, 0, 0, 0, 0, 0, 0})}}) {
        EXPECT_FALSE(calculateBoundingBox(c.homography, 10, 10, x, y, width, height)) << c.name;
        // On rejection the outputs are reset to zero, overwriting the values left by the previous
        // call.
        EXPECT_EQ(width, 0) << c.name;
        EXPECT_EQ(x, 0) << c.name;
    }
}

}  // namespace
}  // namespace keldra

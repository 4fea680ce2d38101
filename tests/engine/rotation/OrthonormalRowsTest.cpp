/*
 * Checks orthonormaliseRows in float and double against a table of matrices. Each accepted matrix
 * must come out, entry for entry and with exact equality, as the matrix of a TooN SO3 built from
 * the same input. Each refused one must only make the call return false. The refused cases cover a
 * negative determinant, zero, collinear and tiny rows, and non-finite entries.
 */
#include "engine/rotation/OrthonormalRows.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <cmath>
#include <limits>
#include <string>

namespace keldra {
namespace {

// Fills a matrix row by row, so values[3 * r + c] lands at (r, c): the values 1, 2, 3, … put 1, 2,
// 3 in row 0.
template <typename T>
TooN::Matrix<3, 3, T> rowsOf(const T (&values)[9]) {
    TooN::Matrix<3, 3, T> m;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m(r, c) = values[3 * r + c];
        }
    }
    return m;
}

// A rotation disturbed by noise is what TooN's own rotation makes of it, to the last bit; what
// is no rotation is refused, where TooN would assert.
template <typename T>
void checkBothPrecisions() {
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T inf = std::numeric_limits<T>::infinity();
    struct Case {
        const char* what;
        T values[9];
        bool accepted;
    };
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, true},
        {"a turned, scaled and sheared rotation",
         {T(0.83), T(-0.52), T(0.11), T(0.55), T(0.81), T(-0.2), T(0.02), T(0.24), T(0.98)},
         true},
        {"rows scaled by 1e4", {T(1e4), 0, 0, 0, T(1e4), 0, 0, 0, T(1e4)}, true},
        {"a mirror", {1, 0, 0, 0, 1, 0, 0, 0, -1}, false},
        {"swapped rows", {0, 1, 0, 1, 0, 0, 0, 0, 1}, false},
        {"a zero row", {1, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {"collinear rows", {1, 0, 0, 2, 0, 0, 0, 0, 1}, false},
        {"a row of norm 1e-7", {T(1e-7), 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {"not a number", {nan, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {"infinite", {inf, 0, 0, 0, 1, 0, 0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TooN::Matrix<3, 3, T> rows = rowsOf(c.values);
        // The call overwrites rows in place and returns whether the input was accepted; what a
        // refused call leaves in rows is not checked.
        ASSERT_EQ(orthonormaliseRows(rows), c.accepted);
        if (!c.accepted) {
            continue;
        }
        // Built from a fresh copy of the input values, since rows now holds the call's result.
        const TooN::Matrix<3, 3, T> expected = TooN::SO3<T>(rowsOf(c.values)).get_matrix();
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(rows(r, k), expected(r, k)) << r << ", " << k;
            }
        }
    }
}

TEST(OrthonormalRows, MatchesTooNsRotationAndRefusesWhatIsNone) {
    {
        SCOPED_TRACE("float");
        checkBothPrecisions<float>();
    }
    {
        SCOPED_TRACE("double");
        checkBothPrecisions<double>();
    }
}

}  // namespace
}  // namespace keldra

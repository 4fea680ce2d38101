#include "engine/geometry/QrTriangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

// |A x| for A given row by row.
double residualNorm(const std::vector<float>& A, int width, const float* x) {
    double sum = 0.0;
    for (std::size_t r = 0; r < A.size() / static_cast<std::size_t>(width); ++r) {
        double dot = 0.0;
        for (int c = 0; c < width; ++c) {
            dot += static_cast<double>(A[r * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)]) * x[c];
        }
        sum += dot * dot;
    }
    return std::sqrt(sum);
}

TEST(QrTriangle, NullVectorOfTallAndShortMatricesIsTheUnitVectorTheRowsAreOrthogonalTo) {
    // Rows orthogonal to a known unit vector n: A n = 0 for any count of rows from width - 1 on
    // (fewer rows than columns leave zero rows in the triangle, as the linear solves' padding does).
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (const int width : {3, 9}) {
        for (const int rows : {width - 1, width, 4 * width, 100}) {
            std::vector<float> n(static_cast<std::size_t>(width));
            double length = 0.0;
            for (float& v : n) {
                v = value(random);
                length += static_cast<double>(v) * v;
            }
            for (float& v : n) {
                v = static_cast<float>(v / std::sqrt(length));
            }
            std::vector<float> A;
            QrTriangle triangle(width);
            for (int r = 0; r < rows; ++r) {
                std::vector<float> row(static_cast<std::size_t>(width));
                double along = 0.0;
                for (int c = 0; c < width; ++c) {
                    row[static_cast<std::size_t>(c)] = value(random);
                    along += static_cast<double>(row[static_cast<std::size_t>(c)]) * n[static_cast<std::size_t>(c)];
                }
                for (int c = 0; c < width; ++c) {
                    row[static_cast<std::size_t>(c)] -= static_cast<float>(along * n[static_cast<std::size_t>(c)]);
                }
                A.insert(A.end(), row.begin(), row.end());
                triangle.addRow(row.data());
            }
            float x[SmallSvd::kMaxSize];
            triangle.nullVector(x);
            const std::string what = std::to_string(rows) + " x " + std::to_string(width);
            double dot = 0.0;
            double norm = 0.0;
            for (int c = 0; c < width; ++c) {
                dot += static_cast<double>(x[c]) * n[static_cast<std::size_t>(c)];
                norm += static_cast<double>(x[c]) * x[c];
            }
            EXPECT_NEAR(norm, 1.0, 1e-5) << what;
            EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << what;
            EXPECT_LT(residualNorm(A, width, x), 1e-4 * std::sqrt(static_cast<double>(rows))) << what;
        }
    }
}

// Fewer rows than columns whose rows repeat one another leave more than one null direction and
// a zero pivot in the triangle: the result is still a unit vector the rows are orthogonal to.
TEST(QrTriangle, RowsThatLeaveSeveralNullDirectionsGiveOneOfThem) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    constexpr int width = 9;
    for (const int repeated : {1, 3, 7}) {
        SCOPED_TRACE(repeated);
        std::vector<float> A;
        QrTriangle triangle(width);
        std::vector<float> row(width);
        for (int r = 0; r < width - 1; ++r) {
            // Row `repeated` copies the row before it.
            if (r != repeated) {
                for (float& v : row) {
                    v = value(random);
                }
            }
            A.insert(A.end(), row.begin(), row.end());
            triangle.addRow(row.data());
        }
        float x[width];
        triangle.nullVector(x);
        double norm = 0.0;
        for (const float v : x) {
            norm += static_cast<double>(v) * v;
        }
        EXPECT_NEAR(norm, 1.0, 1e-5);
        EXPECT_LT(residualNorm(A, width, x), 1e-4 * std::sqrt(static_cast<double>(width)));
    }
}

TEST(QrTriangle, AValueThatIsNotFiniteGivesNaN) {
    QrTriangle triangle(3);
    const float rows[2][3] = {{1.0f, 2.0f, 3.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f}};
    triangle.addRow(rows[0]);
    triangle.addRow(rows[1]);
    float x[3];
    triangle.nullVector(x);
    for (const float v : x) {
        EXPECT_TRUE(std::isnan(v));
    }
}

}  // namespace
}  // namespace keldra

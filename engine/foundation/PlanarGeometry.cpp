/*
 * Projects points through 3x3 homographies and builds on that a crossing test for quadrilaterals,
 * float bounds, a shoelace area and an integer image box, along with a cofactor determinant and
 * inverse. Every projection goes through transformPoint, and the four-corner routines project into
 * stack arrays. Nothing checks w or the determinant, so degenerate input carries on as infinities
 * or not-a-number, which only truncatable and the [0, 1] tests stop.
 */
#include "engine/foundation/PlanarGeometry.h"


#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace keldra {

namespace {

// Both ends are inclusive, so sides meeting exactly at an endpoint count as crossing; not-a-number
// fails both comparisons.
bool withinUnit(float parameter) {
    return parameter >= 0.0f && parameter <= 1.0f;
}

// Whether the 32-bit truncation of `value` is defined.
bool truncatable(float value) {
    // 2147483648.0f is exactly 2^31, so any finite float below it truncates to at most 2147483647.
    return std::isfinite(value) && value > -2147483649.0f && value < 2147483648.0f;
}

}  // namespace

void transformPoint(const PlanarMatrix& h, const PlanarPoint& in, PlanarPoint& out) {
    const float x = in[0];
    const float y = in[1];
    // Example: the identity with h(2, 0) = 1 maps (2, 5) through w = 3 to (2/3, 5/3).
    const float w = h(2, 0) * x + h(2, 1) * y + h(2, 2);
    out[0] = (h(0, 0) * x + h(0, 1) * y + h(0, 2)) / w;
    out[1] = (h(1, 0) * x + h(1, 1) * y + h(1, 2)) / w;
}

void transformPerspective(const std::vector<PlanarPoint>& in, std::vector<PlanarPoint>& out,
                          const PlanarMatrix& homography) {
    // `in` and `out` must be different vectors, because clearing `out` would empty `in`; a reused
    // `out` keeps its capacity, so reserve allocates only for a longer input.
    out.clear();
    out.reserve(in.size());
    for (const PlanarPoint& point : in) {
        PlanarPoint transformed;
        transformPoint(homography, point, transformed);
        out.push_back(transformed);
    }
}

bool transformAndCalcBoundingBox(const std::vector<PlanarPoint>& corners, const PlanarMatrix& homography) {
    if (corners.size() < 4) {
        return false;
    }
    // Only the four corners count: transformed into a fixed array, so that a check per frame
    // allocates nothing.
    std::array<PlanarPoint, 4> p;
    for (std::size_t i = 0; i < p.size(); ++i) {
        transformPoint(homography, corners[i], p[i]);
    }

    // Side p0-p1 against side p2-p3. A zero denominator makes the parameters infinite or not a
    // number, which never lie in [0, 1].
    const float d = (p[1][0] - p[0][0]) * (p[3][1] - p[2][1]) - (p[1][1] - p[0][1]) * (p[3][0] - p[2][0]);
    // Example: the bow-tie p0 (0,0), p1 (1,1), p2 (1,0), p3 (0,1) gives d = 2 and ua = ub = 0.5,
    // so these sides cross at (0.5, 0.5) and the result is false; the unit square in order gives d
    // = 0 and an infinite ua.
    const float ua = ((p[3][0] - p[2][0]) * (p[0][1] - p[2][1]) - (p[3][1] - p[2][1]) * (p[0][0] - p[2][0])) / d;
    const float ub = ((p[1][0] - p[0][0]) * (p[0][1] - p[2][1]) - (p[1][1] - p[0][1]) * (p[0][0] - p[2][0])) / d;
    if (withinUnit(ua) && withinUnit(ub)) {
        return false;
    }
    // Side p1-p2 against side p3-p0.
    const float e = (p[2][0] - p[1][0]) * (p[0][1] - p[3][1]) - (p[2][1] - p[1][1]) * (p[0][0] - p[3][0]);
    // Adjacent sides are not tested, since they meet at their shared corner, which the inclusive
    // bounds would count as a crossing.
    const float va = ((p[0][0] - p[3][0]) * (p[1][1] - p[3][1]) - (p[0][1] - p[3][1]) * (p[1][0] - p[3][0])) / e;
    const float vb = ((p[2][0] - p[1][0]) * (p[1][1] - p[3][1]) - (p[2][1] - p[1][1]) * (p[1][0] - p[3][0])) / e;
    return !(withinUnit(va) && withinUnit(vb));
}

void getBoundingRect(const std::vector<PlanarPoint>& points, float& x, float& y, float& width, float& height) {
    // Example: (2, 5) and (4, 1) give x = 2, y = 1, width 2, height 4.
    float minX = std::numeric_limits<float>::max();
    float minY = std::numeric_limits<float>::max();
    float maxX = std::numeric_limits<float>::lowest();
    float maxY = std::numeric_limits<float>::lowest();
    for (const PlanarPoint& point : points) {
        minX = std::min(minX, point[0]);
        minY = std::min(minY, point[1]);
        maxX = std::max(maxX, point[0]);
        maxY = std::max(maxY, point[1]);
    }
    x = minX;
    y = minY;
    width = maxX - minX;
    height = maxY - minY;
}

float polygonArea(const PlanarPoint* points, std::size_t count) {
    float twiceArea = 0.0f;
    // The modulo closes the polygon by pairing the last point with the first. Example: the unit
    // square in order sums 0 + 1 + 1 + 0 = 2, so its area is 1, and fabs makes clockwise order
    // give the same. A count of 0 gives 0.
    for (std::size_t i = 0; i < count; ++i) {
        const PlanarPoint& a = points[i];
        const PlanarPoint& b = points[(i + 1) % count];
        twiceArea += a[0] * b[1] - b[0] * a[1];
    }
    return std::fabs(twiceArea) * 0.5f;
}

float getDeterminant(PlanarMatrix m) {
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

PlanarMatrix invertMatrix(const PlanarMatrix& m) {
    // Entry (i, j) is the cofactor of m(j, i), so the adjugate's transpose is built in place.
    const float r = 1.0f / getDeterminant(m);
    PlanarMatrix inverse;
    inverse(0, 0) = (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) * r;
    inverse(0, 1) = (m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2)) * r;
    inverse(0, 2) = (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)) * r;
    inverse(1, 0) = (m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2)) * r;
    inverse(1, 1) = (m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0)) * r;
    inverse(1, 2) = (m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2)) * r;
    inverse(2, 0) = (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0)) * r;
    inverse(2, 1) = (m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1)) * r;
    inverse(2, 2) = (m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) * r;
    return inverse;
}

bool calculateBoundingBox(const PlanarMatrix& targetToImage, int width, int height, int& boxX, int& boxY,
                          int& boxWidth, int& boxHeight) {
    boxX = boxY = boxWidth = boxHeight = 0;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // On the stack: trackers ask for their box every frame.
    const std::array<PlanarPoint, 4> corners{TooN::makeVector(0.0f, 0.0f), TooN::makeVector(w, 0.0f),
                                             TooN::makeVector(w, h), TooN::makeVector(0.0f, h)};
    std::array<PlanarPoint, 4> projected;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        transformPoint(targetToImage, corners[i], projected[i]);
    }
    // The extremes are taken from the first corner rather than from sentinels, and they are 64-bit
    // so that a span such as 2147483647 - (-2147483648) cannot overflow.
    long long minX = 0;
    long long minY = 0;
    long long maxX = 0;
    long long maxY = 0;
    for (std::size_t i = 0; i < projected.size(); ++i) {
        if (!truncatable(projected[i][0]) || !truncatable(projected[i][1])) {
            return false;
        }
        // Truncation is toward zero, so a corner at x = -0.5 becomes 0.
        const long long cx = static_cast<int>(projected[i][0]);
        const long long cy = static_cast<int>(projected[i][1]);
        minX = i == 0 ? cx : std::min(minX, cx);
        minY = i == 0 ? cy : std::min(minY, cy);
        maxX = i == 0 ? cx : std::max(maxX, cx);
        maxY = i == 0 ? cy : std::max(maxY, cy);
    }
    // Spans beyond the 32-bit range cannot be given either.
    if (maxX - minX > 2147483647LL || maxY - minY > 2147483647LL) {
        return false;
    }
    boxX = static_cast<int>(minX);
    boxY = static_cast<int>(minY);
    boxWidth = static_cast<int>(maxX - minX);
    boxHeight = static_cast<int>(maxY - minY);
    return true;
}

}  // namespace keldra

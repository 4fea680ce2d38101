#pragma once

#include <TooN/TooN.h>

#include <cstddef>
#include <vector>

namespace keldra {

// Small helpers for 3x3 homographies and 2-D point lists, all in single precision. A homography
// H maps (x, y) to ((h00 x + h01 y + h02) / w, (h10 x + h11 y + h12) / w) with
// w = h20 x + h21 y + h22; nothing tests w, so points at infinity give non-finite results.

using PlanarPoint = TooN::Vector<2, float>;
using PlanarMatrix = TooN::Matrix<3, 3, float, TooN::RowMajor>;

void transformPoint(const PlanarMatrix& homography, const PlanarPoint& in, PlanarPoint& out);

// `out` is cleared, then receives every input point transformed, in order.
void transformPerspective(const std::vector<PlanarPoint>& in, std::vector<PlanarPoint>& out,
                          const PlanarMatrix& homography);

// Transforms four corners, given in order around a quadrilateral, and tells whether the result
// is simple: false when side 0-1 crosses side 2-3 or side 1-2 crosses side 3-0 (bounds
// inclusive; parallel sides never cross). Fewer than four points give false.
bool transformAndCalcBoundingBox(const std::vector<PlanarPoint>& corners, const PlanarMatrix& homography);

// Axis-aligned bounds of the points. An empty list gives x = y = the largest float and a width
// and height of minus infinity.
void getBoundingRect(const std::vector<PlanarPoint>& points, float& x, float& y, float& width, float& height);

// The area enclosed by the polygon of `count` points in order around it (shoelace formula),
// never negative.
float polygonArea(const PlanarPoint* points, std::size_t count);

// Expansion along the first row.
float getDeterminant(PlanarMatrix matrix);

// The adjugate times 1 / determinant; a singular matrix gives non-finite entries.
PlanarMatrix invertMatrix(const PlanarMatrix& matrix);

// The image-space bounding box of a width x height target seen through `targetToImage` (target
// pixels to image pixels): its four corners transformed and truncated toward zero, then the
// least x and y and the spans. False, with a zero box, when a transformed corner is not finite
// or lies outside the 32-bit range.
bool calculateBoundingBox(const PlanarMatrix& targetToImage, int width, int height, int& boxX, int& boxY,
                          int& boxWidth, int& boxHeight);

}  // namespace keldra

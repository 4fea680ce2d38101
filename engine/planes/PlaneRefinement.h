#pragma once

#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/PlaneProps.h"

namespace recon {

// Fits centre and normal to the inliers by weighted least squares (points within 0.1 of the
// hull's reference point weigh 10, the others 1 / distance; a Cauchy loss of `robustScale` when
// it is positive) and accepts the fit when it turns the normal by less than 20 degrees: then the
// centre moves onto the fitted plane, the axes turn with the normal, the type is renewed and the
// tested-id lists are emptied. False, with the plane unchanged but its normal normalised, when
// the plane has no inliers, the fit fails or turns too far; a dissolved plane (confidence 0) is
// not touched at all.
bool optimizePlaneOrientation(PlaneProps& plane, PlaneDetectionContextInternal& ctx, float robustScale);

// Chooses the plane's thickness (inlierDistMax) among up to 5 candidates by a score of inlier
// ratio and flatness, re-sorts its listed points (inliers, outliers, extended outliers) by the
// new thickness, and rebuilds every plane's point labels in list order. With `fixedVerticalDist`
// positive the candidates are metric, else relative to the current thickness. A dissolved plane
// is not touched.
void optimizePlaneThickness(PlaneProps& plane, PlaneDetectionContextInternal& ctx, float outlierExtRel,
                            float outlierRel, float scoreLow, float scoreHigh, float fixedVerticalDist);

// Adds to the inliers every point without an owner that lies over the hull and within the
// plane's thickness; labels are not changed. True when a point was added.
bool addClosePerpendicularPoints(PlaneProps& plane, const PlaneDetectionContextInternal& ctx);

}  // namespace recon

/*
 * Implements both copy operations of PlaneProps through one field-by-field copy that leaves out
 * mergeTestedIds and intersectionTestedIds, so a copied plane is tested afresh for merging and
 * crossing.
 */
#include "engine/planes/PlaneProps.h"

namespace recon {

// Each field first takes its default initialiser and is then overwritten; the two tested-id lists
// keep their empty default.
PlaneProps::PlaneProps(const PlaneProps& other) {
    assignGeometry(other);
}

PlaneProps& PlaneProps::operator=(const PlaneProps& other) {
    if (this != &other) {
        assignGeometry(other);
    }
    return *this;
}

// Any field added to PlaneProps must be added here as well; otherwise a copy keeps that field's
// default (on construction) or the target's old value (on assignment).
void PlaneProps::assignGeometry(const PlaneProps& other) {
    center = other.center;
    normal = other.normal;
    hullCenter = other.hullCenter;
    confidence = other.confidence;
    pointIds = other.pointIds;
    outlierIds = other.outlierIds;
    outlierExtendedIds = other.outlierExtendedIds;
    points2d = other.points2d;
    inlierDistMax = other.inlierDistMax;
    persistentId = other.persistentId;
    id = other.id;
    reported = other.reported;
    type = other.type;
    uMin = other.uMin;
    vMin = other.vMin;
    uMax = other.uMax;
    vMax = other.vMax;
    xAxis = other.xAxis;
    yAxis = other.yAxis;
    axesNormal = other.axesNormal;
    keyframesMean = other.keyframesMean;
    parallaxMean = other.parallaxMean;
    extensionRatio = other.extensionRatio;
    extensionMax = other.extensionMax;
    extensionWidth = other.extensionWidth;
    knnDistanceMean = other.knnDistanceMean;
    knnDistanceMax = other.knnDistanceMax;
    knnDistanceMin = other.knnDistanceMin;
    confidenceBonus = other.confidenceBonus;
    convexHull = other.convexHull;
    halfSpacePoint = other.halfSpacePoint;
    halfSpaceDirection = other.halfSpaceDirection;
    normalChanged = other.normalChanged;
    grown = other.grown;
    thicknessOutdated = other.thicknessOutdated;
    normalChangeDeg = other.normalChangeDeg;
    thicknessChange = other.thicknessChange;
    grownCount = other.grownCount;
}

}  // namespace recon

#pragma once

// A plane the instant tracker found, as the app receives it: its matrix (16 floats, column-major,
// updated every frame the plane is tracked), its id, kind, extents and convex hull. One object
// from the plane's recognition to its loss.
//
// After its lost message the object lets the tracker's plane go and answers from then on with
// the id, kind, extents and hull of the plane's last update. Reads and updates are locked against
// each other (the tracker updates on its thread while the app reads): read the matrix's floats
// under @synchronized(plane) (synchronizedMutex()).

#include "api/tracking/OXExtent.h"
#include "api/tracking/OXPoint2D.h"
#include "common/core/Point.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <vector>

class OXConvexPlaneHullDataProvider;

namespace ovrix::sdk {
class Plane;
}

class OXPlane : public virtual NSObject {
public:
    // initWithUnderlyingPlane:andMatrix: (category Internal): the SDK's plane and its converted
    // matrix (16 floats; NULL leaves the matrix absent).
    OXPlane(const ovrix::sdk::Plane* underlyingPlane, const float* matrix);

    // NULL while absent; valid, with the newest values, while the object lives.
    const float* matrix() const;
    // Copies 16 floats; NULL changes nothing.
    void setMatrix(const float* matrix);

    // The same for every update of one plane.
    NSInteger uniqueId() const;
    // 0 horizontal upward, 1 horizontal downward, 2 vertical, 3 arbitrary (an unknown kind 0).
    NSUInteger type() const;
    OXExtent extentX() const;
    OXExtent extentY() const;

    // The hull as screen-oriented points: y negated and the order reversed. `points` then
    // points at `*count` points owned by the plane, valid until the next call or the object's
    // end. An empty hull gives NULL and 0; NULL out-pointers are left alone.
    void convexHullPoints(const OXPoint2D** points, unsigned long* count);
    // Hands the provider the hull as the tracker reports it. A nil provider is skipped.
    void requestConvexHull(const std::shared_ptr<OXConvexPlaneHullDataProvider>& provider) const;

    // Category Internal: the connector calls this after the lost message; the values of the
    // plane's last update stay.
    void detachUnderlyingPlane();

private:
    const ovrix::sdk::Plane* _underlyingPlane;  // guarded by synchronizedMutex()
    std::unique_ptr<float[]> _internalMatrix;
    std::vector<OXPoint2D> _convexHull;
    // The plane's last answers, kept once it is let go.
    long _lastUniqueId = 0;
    int _lastType = 0;
    OXExtent _lastExtentX;
    OXExtent _lastExtentY;
    std::vector<ovrix::sdk::Point<float>> _lastHull;
};

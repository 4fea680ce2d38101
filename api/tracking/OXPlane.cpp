/*
 * Answers every question about a plane from the SDK's plane while one is attached, and from values
 * copied at detachment afterwards. Each getter therefore tests _underlyingPlane under the object's
 * recursive mutex. The matrix lives in storage the object allocates on the first non-null matrix
 * and reuses after that. detachUnderlyingPlane reads the SDK's plane, so it runs while that plane
 * still exists.
 */
#include "api/tracking/OXPlane.h"

#include "api/tracking/OXConvexPlaneHullDataProvider.h"
#include "api/tracking/OXTypeConverter.h"
#include "sdk/tracking/Plane.h"

#include <algorithm>
#include <mutex>

namespace {

// Floats in a 4 x 4 matrix; setMatrix reads exactly this many from its argument.
constexpr int kPlaneMatrixFloats = 16;

}  // namespace

OXPlane::OXPlane(const ovrix::sdk::Plane* underlyingPlane, const float* matrix) : _underlyingPlane(underlyingPlane) {
    setMatrix(matrix);
}

const float* OXPlane::matrix() const {
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    return _internalMatrix.get();
}

void OXPlane::setMatrix(const float* matrix) {
    if (matrix == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    // Allocated once, so the pointer matrix() handed out earlier stays valid and shows the new
    // values.
    if (!_internalMatrix) {
        _internalMatrix = std::make_unique<float[]>(kPlaneMatrixFloats);
    }
    std::copy(matrix, matrix + kPlaneMatrixFloats, _internalMatrix.get());
}

NSInteger OXPlane::uniqueId() const {
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    return _underlyingPlane ? _underlyingPlane->getUniqueId() : _lastUniqueId;
}

NSUInteger OXPlane::type() const {
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    // The detached kind is kept as the SDK's int, so both paths go through the same converter.
    return OXTypeConverter::convertPlaneType(_underlyingPlane ? static_cast<int>(_underlyingPlane->getPlaneType())
                                                              : _lastType);
}

OXExtent OXPlane::extentX() const {
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    return _underlyingPlane ? OXTypeConverter::convertExtent(_underlyingPlane->getExtentX()) : _lastExtentX;
}

OXExtent OXPlane::extentY() const {
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    return _underlyingPlane ? OXTypeConverter::convertExtent(_underlyingPlane->getExtentY()) : _lastExtentY;
}

void OXPlane::convexHullPoints(const OXPoint2D** points, unsigned long* count) {
    if (points == nullptr || count == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    const std::vector<ovrix::sdk::Point<float>>& hull = _underlyingPlane ? _underlyingPlane->getConvexHull() : _lastHull;
    _convexHull.clear();
    // Reversed, with y negated: hull points (1,2),(3,4) give (3,-4),(1,-2).
    for (auto point = hull.rbegin(); point != hull.rend(); ++point) {
        _convexHull.push_back(OXPoint2D{point->x, -point->y});
    }
    *points = _convexHull.empty() ? nullptr : _convexHull.data();
    *count = _convexHull.size();
}

void OXPlane::requestConvexHull(const std::shared_ptr<OXConvexPlaneHullDataProvider>& provider) const {
    if (!provider) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    // Delivered under the object's lock, so a detach cannot swap the source during the hand-off.
    provider->deliverResult(_underlyingPlane ? &_underlyingPlane->getConvexHull() : &_lastHull);
}

void OXPlane::detachUnderlyingPlane() {
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    // A second detach changes nothing and keeps the first snapshot.
    if (_underlyingPlane == nullptr) {
        return;
    }
    // Every value is copied under the lock before the pointer is cleared, so a reader sees either
    // the live plane or the full snapshot.
    _lastUniqueId = _underlyingPlane->getUniqueId();
    _lastType = static_cast<int>(_underlyingPlane->getPlaneType());
    _lastExtentX = OXTypeConverter::convertExtent(_underlyingPlane->getExtentX());
    _lastExtentY = OXTypeConverter::convertExtent(_underlyingPlane->getExtentY());
    _lastHull = _underlyingPlane->getConvexHull();
    _underlyingPlane = nullptr;
}

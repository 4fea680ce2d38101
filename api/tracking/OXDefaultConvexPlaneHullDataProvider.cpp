/*
 * Hands a plane's convex hull to an app block as an NSArray of boxed OXPoint2D values, one per
 * point, in the hull's order.
 */
#include "api/tracking/OXDefaultConvexPlaneHullDataProvider.h"

#include "api/tracking/OXPoint2D.h"
#include "platform/compat/foundation/NSValue.h"

#include <utility>

OXDefaultConvexPlaneHullDataProvider::OXDefaultConvexPlaneHullDataProvider(CompletionHandler completionHandler)
    : _completionHandler(std::move(completionHandler)) {}

std::shared_ptr<OXDefaultConvexPlaneHullDataProvider>
OXDefaultConvexPlaneHullDataProvider::convexHullDataProviderWithCompletionHandler(CompletionHandler completionHandler) {
    return std::make_shared<OXDefaultConvexPlaneHullDataProvider>(std::move(completionHandler));
}

void OXDefaultConvexPlaneHullDataProvider::deliverResult(const std::vector<ovrix::sdk::Point<float>>* points) {
    // NULL points or a nil handler end the call without invoking anything.
    if (points == nullptr || !_completionHandler) {
        return;
    }
    std::vector<id> values;
    values.reserve(points->size());
    for (const ovrix::sdk::Point<float>& point : *points) {
        // Each point's x and y are copied into an OXPoint2D before boxing.
        const OXPoint2D value{point.x, point.y};
        values.emplace_back(NSValue::valueWithBytes(&value, OXPoint2DObjCType));
    }
    _completionHandler(NSArray(std::move(values)));
}

/*
 * Turns the point cloud the tracker delivers into an array holding one NSValue per point, in the
 * vector's order, and passes it to the completion handler given at construction. The factory
 * method only wraps the constructor in a shared_ptr.
 */
#include "api/tracking/OXDefaultInstantTrackingPointCloudDataProvider.h"

#include "platform/compat/foundation/NSValue.h"

#include <utility>

OXDefaultInstantTrackingPointCloudDataProvider::OXDefaultInstantTrackingPointCloudDataProvider(
    CompletionHandler completionHandler)
    : _completionHandler(std::move(completionHandler)) {}

std::shared_ptr<OXDefaultInstantTrackingPointCloudDataProvider>
OXDefaultInstantTrackingPointCloudDataProvider::pointCloudDataProviderWithCompletionHandler(
    CompletionHandler completionHandler) {
    return std::make_shared<OXDefaultInstantTrackingPointCloudDataProvider>(std::move(completionHandler));
}

void OXDefaultInstantTrackingPointCloudDataProvider::deliverResult(const std::vector<OXPoint3D>* points) {
    // A null vector or an empty handler returns before any array is built, so the handler is not
    // called.
    if (points == nullptr || !_completionHandler) {
        return;
    }
    std::vector<id> values;
    values.reserve(points->size());
    for (const OXPoint3D& point : *points) {
        values.emplace_back(NSValue::valueWithBytes(&point, OXPoint3DObjCType));
    }
    _completionHandler(NSArray(std::move(values)));
}

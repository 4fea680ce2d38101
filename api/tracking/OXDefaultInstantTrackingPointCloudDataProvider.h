#pragma once

// The point-cloud provider for an app that wants the points as values: each point becomes an
// NSValue of OXPoint3DObjCType, in the cloud's order, handed to the completion handler.

#include "api/tracking/OXInstantTrackingPointCloudDataProvider.h"
#include "platform/compat/foundation/NSArray.h"

#include <functional>
#include <memory>

class OXDefaultInstantTrackingPointCloudDataProvider : public OXInstantTrackingPointCloudDataProvider {
public:
    using CompletionHandler = std::function<void(const NSArray& points)>;

    // initWithCompletionHandler: (category Internal); a nil handler receives nothing.
    explicit OXDefaultInstantTrackingPointCloudDataProvider(CompletionHandler completionHandler);
    // +pointCloudDataProviderWithCompletionHandler:
    static std::shared_ptr<OXDefaultInstantTrackingPointCloudDataProvider> pointCloudDataProviderWithCompletionHandler(
        CompletionHandler completionHandler);

    // NULL hands the handler nothing.
    void deliverResult(const std::vector<OXPoint3D>* points) override;

private:
    const CompletionHandler _completionHandler;
};

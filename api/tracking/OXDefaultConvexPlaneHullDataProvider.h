#pragma once

// The convex-hull provider for an app that wants the points as values: each point becomes an
// NSValue of OXPoint2DObjCType, in the hull's order, handed to the completion handler.

#include "api/tracking/OXConvexPlaneHullDataProvider.h"
#include "platform/compat/foundation/NSArray.h"

#include <functional>
#include <memory>

class OXDefaultConvexPlaneHullDataProvider : public OXConvexPlaneHullDataProvider {
public:
    using CompletionHandler = std::function<void(const NSArray& points)>;

    // initWithCompletionHandler: (category Internal); a nil handler receives nothing.
    explicit OXDefaultConvexPlaneHullDataProvider(CompletionHandler completionHandler);
    // +convexHullDataProviderWithCompletionHandler:
    static std::shared_ptr<OXDefaultConvexPlaneHullDataProvider> convexHullDataProviderWithCompletionHandler(
        CompletionHandler completionHandler);

    // NULL hands the handler nothing.
    void deliverResult(const std::vector<ovrix::sdk::Point<float>>* points) override;

private:
    const CompletionHandler _completionHandler;
};

// What the tracker manager's deleters do when the app releases a tracker or a bridge.

#include "sdk/tracking/manager/TrackerManagerInternal.h"

#include "sdk/runtime/sdk_object/SDKInterface.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/tracking/ar_bridge/ARBridgeInternal.h"
#include "sdk/tracking/cv_service/ComputerVisionService.h"
#include "sdk/tracking/state/BaseTracker.h"

#include <iostream>

namespace ovrix::universal_sdk {

namespace {

// Standard output, not the logger: the logger's settings belonged to the SDK that has gone.
void reportReleaseAfterSdk(const char* what, const void* address) {
    std::cout << "Ovrix SDK detected that " << what << " '" << address
              << "' was deleted after the Ovrix SDK itself was destructed. This is ok but the situation might be "
                 "unintentionally."
              << std::endl;
}

}  // namespace

void TrackerManagerInternal::releaseTracker(const std::shared_ptr<TrackerManagerState>& state, BaseTracker* tracker,
                                            const void* address, TrackerKind kind, bool platformAssisted) {
    // Held to the end: the manager's destruction on another thread waits for this release.
    const TrackerManagerState::OwnerUse use(*state);
    const TrackerManagerInternal* manager = use.owner();
    if (manager == nullptr) {
        reportReleaseAfterSdk("tracker", address);
        delete tracker;
        return;
    }
    // Inside the update tick (an observer callback releasing its tracker) the tracker is in
    // the middle of its report: it goes once the tick is over. The service is asked under the
    // service manager's lock, which its unregistration takes too.
    bool afterTick = false;
    manager->_serviceManager.performOnService<Service>(
        ServiceIdentifier::ComputerVision, [&](Service& registered) {
            auto* service = dynamic_cast<ComputerVisionService*>(&registered);
            if (service == nullptr || !service->onTickThread()) {
                return;
            }
            afterTick = true;
            service->runAfterTick([state, tracker, address, kind, platformAssisted] {
                const TrackerManagerState::OwnerUse later(*state);
                if (const TrackerManagerInternal* owner = later.owner()) {
                    owner->finishTrackerRelease(tracker, kind, platformAssisted);
                    return;
                }
                reportReleaseAfterSdk("tracker", address);
                delete tracker;
            });
        });
    if (!afterTick) {
        manager->finishTrackerRelease(tracker, kind, platformAssisted);
    }
}

void TrackerManagerInternal::removeFromComputerVisionService(BaseTracker& tracker, TrackerKind kind) const {
    _serviceManager.performOnService<ComputerVisionService>(
        ServiceIdentifier::ComputerVision, [&tracker, kind](ComputerVisionService& service) {
            switch (kind) {
                case TrackerKind::Image:
                    service.removeImageTracker(tracker);
                    break;
                case TrackerKind::Object:
                    service.removeObjectTracker(tracker);
                    break;
                case TrackerKind::Instant:
                    service.removeInstantTracker(tracker);
                    break;
            }
        });
}

void TrackerManagerInternal::finishTrackerRelease(BaseTracker* tracker, TrackerKind kind,
                                                  bool platformAssisted) const {
    removeFromComputerVisionService(*tracker, kind);
    delete tracker;
    _state->release(kind == TrackerKind::Image    ? Counter::Image
                    : kind == TrackerKind::Object ? Counter::Object
                                                  : Counter::Instant);
    verifyNeedOfARunningComputerVisionService();
    if (platformAssisted && _state->release(Counter::PlatformAssistedInstant) == 0) {
        removeAddedPlatformPlugin();
    }
}

void TrackerManagerInternal::releaseARBridge(const std::shared_ptr<TrackerManagerState>& state,
                                             ARBridgeInternal* bridge) {
    const TrackerManagerState::OwnerUse use(*state);
    const TrackerManagerInternal* manager = use.owner();
    if (manager == nullptr) {
        reportReleaseAfterSdk("the plugin", static_cast<const void*>(bridge));
        delete bridge;
        return;
    }
    manager->finishARBridgeRelease(bridge);
}

void TrackerManagerInternal::finishARBridgeRelease(ARBridgeInternal* bridge) const {
    delete bridge;
    if (_state->release(Counter::ARBridge) == 0) {
        removeAddedPlatformPlugin();
    }
}

}  // namespace ovrix::universal_sdk

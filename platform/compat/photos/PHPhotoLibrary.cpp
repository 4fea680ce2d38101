/*
 * Photo authorization is read from the shared sensor rig. A request with a known status is
 * answered on the main queue. An undetermined one is handed to the rig to answer later.
 */
#include "platform/compat/photos/PHPhotoLibrary.h"

#include "platform/compat/coremotion/SensorRig.h"
#include "platform/compat/dispatch/queue.h"

#include <utility>

PHAuthorizationStatus PHPhotoLibrary::authorizationStatus() {
    return ovrix::compat::SensorRig::shared().photoAuthorizationStatus();
}

void PHPhotoLibrary::requestAuthorization(std::function<void(PHAuthorizationStatus)> handler) {
    // An empty handler is dropped, and nothing is queued.
    if (!handler) {
        return;
    }
    const PHAuthorizationStatus status = authorizationStatus();
    if (status != PHAuthorizationStatusNotDetermined) {
        // The handler runs asynchronously even when the status is already known, so it never runs
        // inside this call.
        dispatch_async(dispatch_get_main_queue(), [handler = std::move(handler), status] { handler(status); });
        return;
    }
    ovrix::compat::SensorRig::shared().addPhotoRequest(std::move(handler));
}

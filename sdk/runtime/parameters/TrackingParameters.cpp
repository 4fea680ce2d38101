/*
 * Forwards the public tracking parameters to the linked internal object, checking the link on each
 * call.
 */
#include "sdk/runtime/parameters/TrackingParameters.h"

#include "sdk/runtime/parameters/TrackingParametersInternal.h"

#include <utility>

namespace ovrix::sdk {

long TrackingParameters::getProcessedFrameId() {
    // Answers -1 when unlinked, which matches the internal object's value before any frame is set.
    return _internal != nullptr ? _internal->getProcessedFrameId() : -1;
}

void TrackingParameters::addProcessedFrameIdChangedHandler(unsigned long id, std::function<void(long)> handler) {
    if (_internal != nullptr) {
        _internal->addProcessedFrameIdChangedHandler(id, std::move(handler));
    }
}

void TrackingParameters::removeProcessedFrameIdChangedHandler(unsigned long id) {
    if (_internal != nullptr) {
        _internal->removeProcessedFrameIdChangedHandler(id);
    }
}

}  // namespace ovrix::sdk

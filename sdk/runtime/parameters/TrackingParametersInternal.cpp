/*
 * Records the processed frame id at once and defers its handlers to evaluate(). One mutex
 * surrounds every operation, handler calls included, so once a removal returns that handler is no
 * longer running.
 */
#include "sdk/runtime/parameters/TrackingParametersInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

TrackingParametersInternal::TrackingParametersInternal() : _handlers(-1L) {}

void TrackingParametersInternal::setProcessedFrameId(long id) {
    std::lock_guard<std::mutex> guard(_mutex);
    _processedFrameId = id;
    _changed = true;
}

long TrackingParametersInternal::getProcessedFrameId() {
    std::lock_guard<std::mutex> guard(_mutex);
    return _processedFrameId;
}

void TrackingParametersInternal::evaluate() {
    std::lock_guard<std::mutex> guard(_mutex);
    if (!_changed) {
        return;
    }
    _changed = false;
    _handlers.setValue(_processedFrameId);
}

void TrackingParametersInternal::addProcessedFrameIdChangedHandler(unsigned long id,
                                                                   std::function<void(long)> handler) {
    std::lock_guard<std::mutex> guard(_mutex);
    // The id is present from construction: the new handler, and only it, hears the current
    // one at once.
    const std::function<void(long)> initialCall = handler;
    // The copy is taken before the move because the moved-from function is left unspecified.
    // NoInitialCall keeps the observable from calling the handler with its own stored value, which
    // only catches up at evaluate and so may be older than _processedFrameId.
    _handlers.addHandler(id, std::move(handler), common_code::ObservationHandlerCallBehaviour::NoInitialCall);
    initialCall(_processedFrameId);
}

void TrackingParametersInternal::removeProcessedFrameIdChangedHandler(unsigned long id) {
    std::lock_guard<std::mutex> guard(_mutex);
    _handlers.removeHandler(id);
}

}  // namespace ovrix::universal_sdk

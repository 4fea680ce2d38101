#pragma once

#include "sdk/runtime/support/ObservableParameter.h"

#include <functional>
#include <mutex>

namespace ovrix::universal_sdk {

// The id of the camera frame whose tracking results the last update tick delivered (-1 when
// none). Setting it only records it; its handlers run when the next tick evaluates the
// parameters, once for however many sets came before. Set on the update thread, read from
// others: every operation holds the parameters' mutex, handlers included, so a handler must
// not call back into this object.
class TrackingParametersInternal {
public:
    TrackingParametersInternal();

    void setProcessedFrameId(long id);
    long getProcessedFrameId();
    // Calls every handler with the current id when one was set since the last evaluation.
    void evaluate();
    // Called at once with the current id (at first -1).
    void addProcessedFrameIdChangedHandler(unsigned long id, std::function<void(long)> handler);
    void removeProcessedFrameIdChangedHandler(unsigned long id);

private:
    std::mutex _mutex;
    // Guarded by _mutex. The id is readable as soon as it is set; the parameter carries the
    // handlers and takes the id at evaluation.
    bool _changed = false;
    long _processedFrameId = -1;
    common_code::ObservableParameter<long> _handlers;
};

}  // namespace ovrix::universal_sdk

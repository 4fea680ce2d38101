#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"

namespace ovrix::sdk {

CallStatus CameraFrameInputPluginModule::setFocusMode(CameraFocusMode /*mode*/) {
    return CallStatus::Failure(Error(1000, kErrorDomain, "SetFocusMode implementation not found"));
}

}  // namespace ovrix::sdk

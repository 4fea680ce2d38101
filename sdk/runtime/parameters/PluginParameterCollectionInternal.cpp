/*
 * Builds the collection from three parameter facades the caller supplies; the references are bound
 * once and nothing is copied or owned, so each facade must outlive every use of the collection.
 */
#include "sdk/runtime/parameters/PluginParameterCollectionInternal.h"

namespace ovrix::universal_sdk {

PluginParameterCollectionInternal::PluginParameterCollectionInternal(ovrix::sdk::RuntimeParameters& runtimeParameters,
                                                                     ovrix::sdk::CameraParameters& cameraParameters,
                                                                     ovrix::sdk::TrackingParameters& trackingParameters)
    : _runtimeParameters(runtimeParameters),
      _cameraParameters(cameraParameters),
      _trackingParameters(trackingParameters) {}

}  // namespace ovrix::universal_sdk

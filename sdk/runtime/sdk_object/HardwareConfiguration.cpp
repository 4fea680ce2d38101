/*
 * Builds a hardware configuration from a hardware name. Epson and ODG glasses get fixed model
 * values, mono 3-D mode, the glasses flag and a 2-D rendering flow converter; any other hardware
 * gets the default converter. Orientation changes are stored and passed to listeners under the
 * observer mutex. A JSON text can switch glasses between mono and 3-D.
 */
#include "sdk/runtime/sdk_object/HardwareConfiguration.h"

#include "sdk/runtime/sdk_object/RenderingFlowConverter2D.h"

#include <json/json.h>

#include <sstream>

namespace ovrix::universal_sdk {

HardwareConfiguration::HardwareConfiguration(const std::string& hardwareName)
    : _hardwareIdentifier(HardwareIdentifier::fromString(hardwareName)) {
    const bool epson = _hardwareIdentifier == HardwareIdentifier::Epson;
    const bool odg = _hardwareIdentifier == HardwareIdentifier::ODG;
    if (epson || odg) {
        // Only the second model value and the index differ between the two models;
        // _firstModelValue keeps its default of 0 for both.
        _secondModelValue = epson ? 23.0f : 30.0f;
        _modelIndex = epson ? 0 : 1;
        _threeDMode = kMono;
        _glasses = 1;
        _renderingFlowConverter = std::make_unique<RenderingFlowConverter2D>();
    } else {
        _renderingFlowConverter = std::make_unique<DefaultRenderingFlowConverter>();
    }
}

void HardwareConfiguration::setInterfaceOrientation(ovrix::sdk::InterfaceOrientation orientation) {
    // The mutex is recursive, so a listener that sets the orientation again from its callback
    // re-enters on the same thread instead of blocking.
    std::lock_guard<std::recursive_mutex> guard(getObserverMutex());
    _interfaceOrientation = orientation;
    iterateObservers([orientation](InterfaceOrientationChangeListener* listener) {
        listener->interfaceOrientationChanged(orientation);
    });
}

void HardwareConfiguration::setConfigValue(const std::string& json) {
    // Non-glasses hardware returns here, so its mode stays kNoThreeDMode whatever the text says.
    if (_hardwareIdentifier != HardwareIdentifier::Epson && _hardwareIdentifier != HardwareIdentifier::ODG) {
        return;
    }
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    std::istringstream in(json);
    // parseFromStream can throw as well as return false; either way the call ends with the mode
    // unchanged.
    try {
        if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
            return;
        }
    } catch (const Json::Exception&) {
        return;
    }
    const Json::Value& mode = root["3dmode"];
    if (mode.isString()) {
        _threeDMode = mode.asString() == "3d" ? kThreeD : kMono;
    }
}

}  // namespace ovrix::universal_sdk

#pragma once

#include "sdk/runtime/sdk_object/DefaultRenderingFlowConverter.h"
#include "sdk/runtime/sdk_object/HardwareIdentifier.h"
#include "sdk/runtime/sdk_object/InterfaceOrientation.h"
#include "sdk/runtime/sdk_object/InterfaceOrientationChangeListener.h"
#include "sdk/runtime/support/ObserverManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ovrix::universal_sdk {

// The display hardware the SDK runs on, chosen by name: Epson or ODG glasses (a 2-D rendering
// flow with the eye calibration, mono until the configuration text asks for 3-D) or any other
// hardware (the default flow, no 3-D mode). Keeps the interface orientation and tells its
// listeners, in the order they were added, of every orientation that is set.
class HardwareConfiguration : public common_code::ObserverManager<InterfaceOrientationChangeListener> {
public:
    // 3-D modes.
    static constexpr int32_t kNoThreeDMode = 0;
    static constexpr int32_t kMono = 1;
    static constexpr int32_t kThreeD = 2;

    explicit HardwareConfiguration(const std::string& hardwareName);

    void setInterfaceOrientation(ovrix::sdk::InterfaceOrientation orientation);
    ovrix::sdk::InterfaceOrientation getInterfaceOrientation() const { return _interfaceOrientation.load(); }

    // For glasses only: a JSON object whose string member "3dmode" switches to 3-D when it is
    // exactly "3d" and to mono for any other text. Anything that is not such an object, and
    // any other member, changes nothing.
    void setConfigValue(const std::string& json);

    const HardwareIdentifier& getHardwareIdentifier() const { return _hardwareIdentifier; }
    int32_t getThreeDMode() const { return _threeDMode; }
    // The model's own values (0, 23.0 and 0 for Epson; 0, 30.0 and 1 for ODG; zeros otherwise).
    int32_t getFirstModelValue() const { return _firstModelValue; }
    float getSecondModelValue() const { return _secondModelValue; }
    int32_t getModelIndex() const { return _modelIndex; }
    bool isGlasses() const { return _glasses != 0; }
    DefaultRenderingFlowConverter& getRenderingFlowConverter() const { return *_renderingFlowConverter; }

private:
    // Set under the listener list's lock, read from any thread.
    std::atomic<ovrix::sdk::InterfaceOrientation> _interfaceOrientation{ovrix::sdk::InterfaceOrientation::NotYetKnown};
    HardwareIdentifier _hardwareIdentifier;
    int32_t _firstModelValue = 0;
    float _secondModelValue = 0.0f;
    int32_t _modelIndex = 0;
    int32_t _threeDMode = kNoThreeDMode;
    int32_t _glasses = 0;
    std::unique_ptr<DefaultRenderingFlowConverter> _renderingFlowConverter;
};

}  // namespace ovrix::universal_sdk

#pragma once

// How the SDK object renders: the base answers neutrally (no view, never valid, never available);
// the OpenGL ES and Metal configurations forward to the mode they wrap.

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

class OXNativeSDKManager;
class OXNativeSDKStartupConfiguration;
class UIView;
namespace ovrix::ios {
class iOSComponentConfiguration;
}
namespace ovrix::sdk {
class RenderingSystem;
}

class OXRenderingConfiguration : public virtual NSObject {
public:
    OXRenderingConfiguration() = default;

    // The view the SDK renders into (internal modes, once the SDK object exists); else nil.
    virtual std::shared_ptr<UIView> view() const;

    virtual void finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager);
    // The rendering system of the component being built with `configuration` (nil without a mode).
    virtual std::shared_ptr<ovrix::sdk::RenderingSystem> createRenderingSystem(
        ovrix::ios::iOSComponentConfiguration* configuration);
    virtual bool validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error = nullptr);
    virtual void applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration);
    // Whether the configuration can render on this device; one without a mode cannot.
    virtual bool isAvailableForCurrentDevice() const;
};

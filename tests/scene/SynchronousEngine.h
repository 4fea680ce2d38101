#pragma once

// The SDK's engine plug-in with the engine's background work (recognition passes, tracker
// hand-over, mapping, plane detection) run inline on the update thread. Registered through the
// app's plug-in manager before the first tracker is made, the tracker manager uses it in place
// of the one it would make: each frame's outcome then depends on the frames alone, not on how
// fast the machine is, which the end-to-end tests need to count frames between events.

#include <memory>

namespace ovrix::sdk {
class OvrixUniversalSDK;
class UniversalComponent;
}  // namespace ovrix::sdk
namespace ovrix::universal_sdk {
class PaviskIrPlugin;
}

namespace ovrix::test {

// The plug-in, not registered yet: an app registers it through its SDK object's plug-in call,
// then tells it the rendering API the platform renders with (initializeRenderingAPI).
std::shared_ptr<universal_sdk::PaviskIrPlugin> makeSynchronousEngine();

// Made and registered with the SDK's plug-in manager; false when the manager refused it.
bool registerSynchronousEngine(sdk::OvrixUniversalSDK& sdk, sdk::UniversalComponent& component);

}  // namespace ovrix::test

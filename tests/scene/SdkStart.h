#pragma once

// The SDK as the end-to-end runs start it: the generic component with its directories under a
// work directory of the run's own, the SDK object on it, started with warnings logged, and the
// synchronous engine registered when the run counts frames between events.

#include <memory>
#include <string>

namespace ovrix::sdk {
class OvrixUniversalSDK;
class UniversalComponent;
}  // namespace ovrix::sdk

namespace ovrix::test {

// False, with `error` saying which step failed, when the directories cannot be made, the SDK
// does not start or the engine plug-in is refused.
bool startSdk(const std::string& workDirectory, bool synchronousEngine,
              std::shared_ptr<sdk::UniversalComponent>& component, std::unique_ptr<sdk::OvrixUniversalSDK>& sdkObject,
              std::string& error);

}  // namespace ovrix::test

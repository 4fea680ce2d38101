/*
 * Makes the work directory's tmp and documents subdirectories, builds the generic component and
 * the SDK object on it, starts the SDK and, when asked, registers the synchronous engine. It stops
 * at the first step that fails, with the reason in `error`, and leaves `component` and `sdkObject`
 * set once they are made.
 */
#include "tests/scene/SdkStart.h"

#include "common/core/Error.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "tests/scene/SynchronousEngine.h"

#include <filesystem>
#include <sstream>
#include <system_error>

namespace ovrix::test {

bool startSdk(const std::string& workDirectory, bool synchronousEngine,
              std::shared_ptr<sdk::UniversalComponent>& component, std::unique_ptr<sdk::OvrixUniversalSDK>& sdkObject,
              std::string& error) {
    const std::string temporary = workDirectory + "/tmp";
    const std::string documents = workDirectory + "/documents";
    std::error_code made;
    // create_directories also makes missing parents and does not fail when the directory is there
    // already.
    std::filesystem::create_directories(temporary, made);
    std::filesystem::create_directories(documents, made);
    if (made) {
        error = "cannot make the SDK's directories under " + workDirectory + ": " + made.message();
        return false;
    }
    // The component takes the two directories and the platform name "Linux".
    component = std::make_shared<sdk::UniversalComponent>(temporary, documents, "Linux");
    sdkObject = std::make_unique<sdk::OvrixUniversalSDK>(component, sdk::SDKEdition::Default);
    // Stays false unless the completion handler has reported success by the time start returns, so
    // a handler that runs later leaves startSdk reporting failure.
    bool started = false;
    sdkObject->start(
        [](sdk::StartupConfiguration& configuration) {
            configuration.setLoggingEnabled(true);
            configuration.setLoggingLevel(sdk::LoggingLevel::Warning);
        },
        [&](bool success, std::unique_ptr<sdk::Error> failure) {
            started = success;
            if (!success) {
                std::ostringstream text;
                text << "the SDK did not start";
                // The SDK's error text is added only when an error object came with the failure.
                if (failure) {
                    text << ": " << *failure;
                }
                error = text.str();
            }
        });
    if (!started) {
        return false;
    }
    // Tried only after a successful start, and skipped entirely when `synchronousEngine` is false.
    if (synchronousEngine && !registerSynchronousEngine(*sdkObject, *component)) {
        error = "the synchronous engine plug-in was refused";
        return false;
    }
    return true;
}

}  // namespace ovrix::test

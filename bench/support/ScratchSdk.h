#pragma once

// The SDK object over the generic platform component ("Linux"), in a fresh temporary directory
// that goes with it, for benchmarks of what runs inside an SDK.

#include "common/files/FileManager.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/plugins/SDKEdition.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDKInternal.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace ovrix::bench {

class ScratchSdk {
public:
    ScratchSdk() {
        char pattern[] = "/tmp/ovrix-bench-XXXXXX";
        if (const char* directory = mkdtemp(pattern)) {
            _directory = directory;
            _component = std::make_shared<ovrix::sdk::UniversalComponent>(_directory, _directory, "Linux");
            _sdk = std::make_unique<ovrix::universal_sdk::OvrixUniversalSDKInternal>(_component,
                                                                                    ovrix::sdk::SDKEdition::Default);
        }
    }
    ~ScratchSdk() {
        _sdk.reset();
        _component.reset();
        if (!_directory.empty()) {
            common_code::FileManager::removeDirectory(_directory, common_code::FileManager::RemoveDirectoryItself);
        }
    }
    ScratchSdk(const ScratchSdk&) = delete;
    ScratchSdk& operator=(const ScratchSdk&) = delete;

    // False when no temporary directory could be made (the benchmark skips with an error).
    bool isReady() const { return _sdk != nullptr; }
    ovrix::sdk::UniversalComponent& component() { return *_component; }
    ovrix::universal_sdk::OvrixUniversalSDKInternal& sdk() { return *_sdk; }

private:
    std::string _directory;
    std::shared_ptr<ovrix::sdk::UniversalComponent> _component;
    std::unique_ptr<ovrix::universal_sdk::OvrixUniversalSDKInternal> _sdk;
};

}  // namespace ovrix::bench

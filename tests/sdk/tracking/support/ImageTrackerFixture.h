#pragma once

// What image tracker tests are built of: configurations, resources over local files, cloud
// services without a server (over the SDK of a generic host, made on first use), and the log
// that the recording observer and module write to.

#include "common/camera/CloudRecognitionData.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceInternal.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/trackers/ImageTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"
#include "tests/sdk/runtime/resources/support/ResourceManagerFixture.h"
#include "tests/sdk/support/GenericHost.h"
#include "tests/sdk/tracking/support/ImageTrackerRecorders.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace ovrix::universal_sdk::test {

class ImageTrackerFixture : public ResourceManagerFixture {
protected:
    // The loader thread may still be returning from an answer: it goes before the log.
    void TearDown() override { _manager.reset(); }

    static std::shared_ptr<ImageTrackerConfigurationInternal> configuration() {
        return std::make_shared<ImageTrackerConfigurationInternal>(
            ovrix::sdk::Enabled::On, ovrix::sdk::OnLoadedTriggerState::On, ovrix::sdk::OnErrorTriggerState::On,
            ovrix::sdk::OnDisabledTriggerState::On, ovrix::sdk::ImageRecognitionRangeExtension::On, false);
    }

    // A resource over a 16-byte local file "<name>.oxc" of its own, not loaded.
    std::shared_ptr<TargetCollectionResourceInternal> localResource(const std::string& name) {
        const std::string path = _dir.file(name + ".oxc");
        ovrix::test::writeFile(path, "0123456789abcdef");
        return std::make_shared<TargetCollectionResourceInternal>(manager(), "file://" + path);
    }

    std::shared_ptr<TargetCollectionResourceInternal> loadedResource(const std::string& name) {
        std::shared_ptr<TargetCollectionResourceInternal> resource = localResource(name);
        resource->load([this](bool success, std::unique_ptr<ovrix::sdk::Error>) {
            log.add(success ? "loaded" : "not loaded");
        });
        EXPECT_TRUE(log.waitFor("loaded"));
        log.take();
        return resource;
    }

    // Its requests fail on their session's thread and tell the observers nothing.
    std::shared_ptr<CloudRecognitionServiceInternal> cloudService(
        CloudRecognitionServiceInternal::TargetConflictSolver solver = nullptr) {
        if (!_host) {
            _host = std::make_unique<ovrix::test::GenericHost>();
        }
        return std::make_shared<CloudRecognitionServiceInternal>(_host->sdk(), "token", "G", "C", "http://127.0.0.1:9",
                                                                  std::move(solver));
    }
    // The same, made in `storage` (of the service's size and alignment) and destroyed there by its
    // last holder: services made one after another in one storage share their address.
    std::shared_ptr<CloudRecognitionServiceInternal> cloudServiceIn(void* storage) {
        if (!_host) {
            _host = std::make_unique<ovrix::test::GenericHost>();
        }
        auto* made = new (storage)
            CloudRecognitionServiceInternal(_host->sdk(), "token", "G", "C", "http://127.0.0.1:9", nullptr);
        return std::shared_ptr<CloudRecognitionServiceInternal>(
            made, [](CloudRecognitionServiceInternal* service) { service->~CloudRecognitionServiceInternal(); });
    }

    // The service tells its observers of a recognized target "T", as its session's thread does.
    static void deliver(CloudRecognitionServiceInternal& service) {
        std::stringstream image("image bytes");
        CloudRecognitionData data(image, "T", 120, "{}");
        service.iterateObservers([&](CloudRecognitionServiceInternalObservable* observer) {
            observer->cloudRecognitionServiceReceivedTrackingData(service, data);
        });
    }

    // One tick; the names of the tracked targets it returns.
    static std::vector<std::string> tick(ImageTrackerInternal& tracker, const ImageState& state) {
        ovrix::sdk::Matrix4 view;
        return namesOf(tracker.processState(state, view, {90.0f, ovrix::sdk::CameraPosition::Back}));
    }

    std::unique_ptr<ovrix::test::GenericHost> _host;
    TrackerEventLog log;
    std::shared_ptr<RecordingImageTrackerObserver> observer = std::make_shared<RecordingImageTrackerObserver>(log);
    RecordingImageModule module{log};
};

}  // namespace ovrix::universal_sdk::test

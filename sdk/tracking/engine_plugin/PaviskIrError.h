#pragma once

#include "common/core/Error.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ovrix::universal_sdk {

// Error codes of the domain "com.ovrix.computer_vision_interface": what the engine plug-in's
// tracking modules report when the engine refuses a request.
enum class PaviskIrError : int32_t {
    // Image tracking: a dataset could not be made from a target collection.
    ImageDatasetCreationFailed = 1001,
    // Object tracking: the object dataset could not be made (a hybrid map included).
    ObjectDatasetCreationFailed = 1002,
    // Instant tracking: the current instant target could not be saved.
    InstantTargetSaveFailed = 1003,
    // Instant tracking: nothing loadable at the given path.
    InstantTargetPathNotLoadable = 1004,
    // Instant tracking, loading an instant target: activating the loaded dataset failed.
    InstantTargetActivationFailed = 1005,
    // Object tracking: the recognition type of a target could not be changed.
    RecognitionTypeChangeFailed = 1006,
    // Object tracking: the selected object tracker has no dataset.
    NoObjectDataset = 1007,
    // Instant tracking: the instant tracking state could not be changed.
    InstantTrackingStateChangeFailed = 1008,
    // Instant tracking, loading an instant target: the tracker's earlier dataset could not be
    // destroyed.
    InstantTargetPreviousDatasetDestructionFailed = 1009,
    // Instant tracking, loading an instant target: the engine did not take the loaded dataset.
    InstantTargetDatasetSetFailed = 1010,
    // Instant tracking: the plane detection mode could not be changed.
    PlaneDetectionModeChangeFailed = 1011,
};

// An error of the plug-in modules' domain, taking over `underlyingError`; making it logs it.
ovrix::sdk::Error createPaviskIrError(PaviskIrError code, const std::string& message,
                                      std::unique_ptr<ovrix::sdk::Error> underlyingError);

}  // namespace ovrix::universal_sdk

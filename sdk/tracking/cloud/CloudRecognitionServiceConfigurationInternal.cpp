/*
 * Stores what the app's configuration callback sets. Each setter replaces any earlier value, and
 * the getters read the values back.
 */
#include "sdk/tracking/cloud/CloudRecognitionServiceConfigurationInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

void CloudRecognitionServiceConfigurationInternal::setCloudRecognitionServerURL(const std::string& url) {
    _serverURL = url;
}

void CloudRecognitionServiceConfigurationInternal::setTargetConflictSolver(TargetConflictSolver solver) {
    _targetConflictSolver = std::move(solver);
}

}  // namespace ovrix::universal_sdk

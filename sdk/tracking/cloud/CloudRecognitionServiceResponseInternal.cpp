/*
 * Builds one cloud recognition answer by copying each given value into its own member, so the
 * object keeps no link to its arguments.
 */
#include "sdk/tracking/cloud/CloudRecognitionServiceResponseInternal.h"

namespace ovrix::universal_sdk {

CloudRecognitionServiceResponseInternal::CloudRecognitionServiceResponseInternal(
    bool recognized, const TargetInformationsInternal& targetInformations, const std::string& metadata,
    const std::string& experience)
    : _recognized(recognized), _targetInformations(targetInformations), _metadata(metadata), _experience(experience) {}

}  // namespace ovrix::universal_sdk

/*
 * Builds the cloud recognition result: the stream is bound by reference, not copied, while the
 * name and metadata strings are moved in.
 */
#include "common/camera/CloudRecognitionData.h"

#include <utility>

namespace ovrix::universal_sdk {

CloudRecognitionData::CloudRecognitionData(std::stringstream& cloudTargetCollection, std::string targetName,
                                           int physicalHeight, std::string metaInformation)
    : _cloudTargetCollection(cloudTargetCollection),
      _targetName(std::move(targetName)),
      _physicalHeight(physicalHeight),
      _metaInformation(std::move(metaInformation)) {}

}  // namespace ovrix::universal_sdk

#pragma once

#include <istream>
#include <sstream>
#include <string>

namespace ovrix::universal_sdk {

// What a successful cloud recognition hands to image tracking: the downloaded target
// collection and the recognized target's name, physical height and metadata text. The data
// refers to the caller's stream, which must outlive it.
class CloudRecognitionData {
public:
    CloudRecognitionData(std::stringstream& cloudTargetCollection, std::string targetName, int physicalHeight,
                         std::string metaInformation);
    virtual ~CloudRecognitionData() = default;

    // The very stream given to the constructor: reading advances the caller's stream.
    std::istream& getCloudTargetCollection() const { return _cloudTargetCollection; }
    const std::string& getTargetName() const { return _targetName; }
    // As delivered by the server.
    int getPhysicalHeight() const { return _physicalHeight; }
    const std::string& getMetaInformation() const { return _metaInformation; }

private:
    std::stringstream& _cloudTargetCollection;
    std::string _targetName;
    int _physicalHeight;
    std::string _metaInformation;
};

}  // namespace ovrix::universal_sdk

/*
 * Holds one cloud recognition answer as plain values set at construction and never changed, and
 * each getter hands back exactly what was given. getMetadata and getExperience return copies of
 * the stored text, while getTargetInformations returns a reference into this object that is valid
 * only while the object lives.
 */
#pragma once

#include "sdk/tracking/cloud/CloudRecognitionServiceResponse.h"
#include "sdk/tracking/cloud/TargetInformationsInternal.h"

#include <string>

namespace ovrix::universal_sdk {

class CloudRecognitionServiceResponseInternal : public ovrix::sdk::CloudRecognitionServiceResponse {
public:
    CloudRecognitionServiceResponseInternal(bool recognized, const TargetInformationsInternal& targetInformations,
                                            const std::string& metadata, const std::string& experience);

    bool isRecognized() const override { return _recognized; }
    const ovrix::sdk::TargetInformations& getTargetInformations() const override { return _targetInformations; }
    std::string getMetadata() const override { return _metadata; }
    std::string getExperience() const override { return _experience; }

private:
    bool _recognized;
    TargetInformationsInternal _targetInformations;
    std::string _metadata;
    std::string _experience;
};

}  // namespace ovrix::universal_sdk

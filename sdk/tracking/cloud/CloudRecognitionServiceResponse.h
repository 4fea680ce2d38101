#pragma once

#include "sdk/tracking/cloud/TargetInformations.h"

#include <string>

namespace ovrix::sdk {

// The answer to one cloud recognition request.
class CloudRecognitionServiceResponse {
public:
    virtual ~CloudRecognitionServiceResponse() = default;

    virtual bool isRecognized() const = 0;
    // Empty name, rating 0 and height 0 when nothing was recognized.
    virtual const TargetInformations& getTargetInformations() const = 0;
    // The target's "metadata" and "experience" as compact JSON text, each ending in a line
    // feed; empty when the server gave none. A reply nested deeper than the SDK reads JSON
    // (common_code::kMaxJsonNesting levels) is not kept, so neither text nests deeper.
    virtual std::string getMetadata() const = 0;
    virtual std::string getExperience() const = 0;
};

}  // namespace ovrix::sdk

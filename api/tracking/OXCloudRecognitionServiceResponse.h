#pragma once

// The answer to one cloud recognition: whether a target was recognized, what the server says
// about it and its metadata.

#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <optional>
#include <string>

namespace ovrix::sdk {
class CloudRecognitionServiceResponse;
class TargetInformations;
}  // namespace ovrix::sdk

// The keys of a target information dictionary: the name (a string), the rating and the physical
// height in millimetres (numbers, int).
inline constexpr char OXCloudRecognitionServiceResponseKey_TargetName[] = "name";
inline constexpr char OXCloudRecognitionServiceResponseKey_TargetRating[] = "rating";
inline constexpr char OXCloudRecognitionServiceResponseKey_TargetPhysicalHeight[] = "physicalHeight";

class OXCloudRecognitionServiceResponse : public virtual NSObject {
public:
    // initWithRecognitionStatus:targetInformations:andMetadata: (category Internal).
    OXCloudRecognitionServiceResponse(bool recognized, NSDictionary targetInformations,
                                      std::optional<NSDictionary> metadata);

    // fromCppCloudRecognitionServiceResponse: (category CPPConversion). The metadata is read as
    // JSON; text that is not a JSON object gives nil metadata. The SDK keeps no reply nested
    // deeper than the platform's JSON reading takes (kMaxJsonNesting), so a JSON object the
    // server sent arrives as one.
    static std::shared_ptr<OXCloudRecognitionServiceResponse> fromCppCloudRecognitionServiceResponse(
        const ovrix::sdk::CloudRecognitionServiceResponse& response);
    // The three keys above.
    static NSDictionary targetInformationsDictionary(const ovrix::sdk::TargetInformations& informations);

    bool recognized() const { return _recognized; }
    const NSDictionary& targetInformations() const { return _targetInformations; }
    const std::optional<NSDictionary>& metadata() const { return _metadata; }

    // "CloudRecognitionResponse(<address>): recognized: <0|1> | name: <name>" ("(null)" without
    // a name).
    std::string description() const;

private:
    const bool _recognized;
    const NSDictionary _targetInformations;
    const std::optional<NSDictionary> _metadata;
};

/*
 * Turns the SDK's recognition response into the app's object. It carries the recognition flag, the
 * target informations as a dictionary under the three public keys, and the metadata text parsed as
 * JSON. description reads the name back out of that dictionary for logging.
 */
#include "api/tracking/OXCloudRecognitionServiceResponse.h"

#include "platform/compat/foundation/NSData.h"
#include "platform/compat/foundation/NSJSONSerialization.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceResponse.h"
#include "sdk/tracking/cloud/TargetInformations.h"

#include <utility>

OXCloudRecognitionServiceResponse::OXCloudRecognitionServiceResponse(bool recognized, NSDictionary targetInformations,
                                                                     std::optional<NSDictionary> metadata)
    : _recognized(recognized), _targetInformations(std::move(targetInformations)), _metadata(std::move(metadata)) {}

std::shared_ptr<OXCloudRecognitionServiceResponse> OXCloudRecognitionServiceResponse::fromCppCloudRecognitionServiceResponse(
    const ovrix::sdk::CloudRecognitionServiceResponse& response) {
    const std::string text = response.getMetadata();
    // The text is wrapped as bytes and parsed with options 0. Any parse result other than a
    // dictionary leaves the metadata nil.
    const id json = NSJSONSerialization::JSONObjectWithData(NSData::dataWithBytes(text.data(), text.size()), 0);
    std::optional<NSDictionary> metadata;
    if (const auto* object = std::any_cast<NSDictionary>(&json)) {
        metadata = *object;
    }
    return std::make_shared<OXCloudRecognitionServiceResponse>(
        response.isRecognized(), targetInformationsDictionary(response.getTargetInformations()), std::move(metadata));
}

NSDictionary OXCloudRecognitionServiceResponse::targetInformationsDictionary(
    const ovrix::sdk::TargetInformations& informations) {
    // Rating and physical height are boxed as NSNumber. The name stays a std::string, the type
    // that description and the conflict solver look it up by.
    return NSDictionary{
        {OXCloudRecognitionServiceResponseKey_TargetName, informations.getName()},
        {OXCloudRecognitionServiceResponseKey_TargetRating, NSNumber(informations.getRating())},
        {OXCloudRecognitionServiceResponseKey_TargetPhysicalHeight, NSNumber(informations.getPhysicalHeight())},
    };
}

std::string OXCloudRecognitionServiceResponse::description() const {
    // A missing name, or one stored as another type, gives nullptr and prints "(null)".
    const auto* name = _targetInformations.objectOfTypeForKey<std::string>(OXCloudRecognitionServiceResponseKey_TargetName);
    return NSString_NSStringExtensionMethods::stringWithFormat("CloudRecognitionResponse(%p): recognized: %d | name: %s",
                                                               static_cast<const void*>(this), _recognized ? 1 : 0,
                                                               name != nullptr ? name->c_str() : "(null)");
}

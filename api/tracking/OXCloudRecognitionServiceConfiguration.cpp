/*
 * Copies the app's configuration into the SDK's. It sets the server URL, with nil falling back to
 * the Europe key. When a conflict solver is set, it is wrapped so the app sees dictionaries and
 * the SDK gets back a TargetInformations.
 */
#include "api/tracking/OXCloudRecognitionServiceConfiguration.h"

#include "api/tracking/OXCloudRecognitionServiceResponse.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceConfiguration.h"
#include "sdk/tracking/cloud/TargetInformations.h"

#include <memory>
#include <utility>

namespace {

using ovrix::sdk::TargetInformations;

// A null target gives an empty dictionary instead of failing the conversion.
NSDictionary informationsOf(const std::shared_ptr<TargetInformations>& informations) {
    return informations ? OXCloudRecognitionServiceResponse::targetInformationsDictionary(*informations) : NSDictionary();
}

}  // namespace

void OXCloudRecognitionServiceConfiguration::applyToUnderlyingCloudRecognitionServiceConfiguration(
    ovrix::sdk::CloudRecognitionServiceConfiguration& configuration) const {
    configuration.setCloudRecognitionServerURL(_cloudRecognitionServerURL.value_or(OXCloudRecognitionServerURL_Europe));
    if (!_cloudRecognitionTargetConflictSolver) {
        return;
    }
    configuration.setTargetConflictSolver(
        [solver = _cloudRecognitionTargetConflictSolver](std::shared_ptr<TargetInformations> first,
                                                         std::shared_ptr<TargetInformations> second,
                                                         std::function<void(std::shared_ptr<TargetInformations>)> solve) {
            const NSDictionary firstInformations = informationsOf(first);
            const NSDictionary secondInformations = informationsOf(second);
            solver(firstInformations, secondInformations,
                   [first = std::move(first), second = std::move(second), solve = std::move(solve)](const NSDictionary& keep) {
                       if (!solve) {
                           return;
                       }
                       const auto* name = keep.objectOfTypeForKey<std::string>(OXCloudRecognitionServiceResponseKey_TargetName);
                       // Example: first "A", second "B". Resolving with name "B" keeps the second;
                       // name "C", no name or a non-string name keeps the first.
                       const bool keepSecond = second && name != nullptr && *name == second->getName();
                       solve(keepSecond ? second : first);
                   });
        });
}

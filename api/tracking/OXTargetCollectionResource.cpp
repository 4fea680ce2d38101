/*
 * Wraps an SDK target collection resource. The URL is read once at construction, while the loading
 * state, load and cancel are forwarded to the SDK resource. load turns the SDK's outcome into the
 * app's completion form, converting an SDK error into an NSError. When there is no SDK resource,
 * it answers at once with a usage error.
 */
#include "api/tracking/OXTargetCollectionResource.h"

#include "api/tracking/PublicAPIUsageError.h"
#include "platform/compat/foundation/message.h"
#include "platform/ios/TypeConverter.h"
#include "sdk/tracking/collections/TargetCollectionResource.h"

#include <utility>

namespace {

std::shared_ptr<NSURL> resourceURL(const ovrix::sdk::TargetCollectionResource* resource) {
    return resource != nullptr ? NSURL::URLWithString(resource->getURL()) : nullptr;
}

}  // namespace

OXTargetCollectionResource::OXTargetCollectionResource(std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource)
    : _URL(resourceURL(resource.get())), _targetCollectionResourceInternal(std::move(resource)) {}

OXTargetCollectionResource::OXTargetCollectionResource(std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource,
                                                       Completion completion)
    : OXTargetCollectionResource(std::move(resource)) {
    // Loading starts only after delegation has fully built the object.
    load(std::move(completion));
}

bool OXTargetCollectionResource::loading() const {
    return ovrix::compat::message(_targetCollectionResourceInternal,
                                  [](const ovrix::sdk::TargetCollectionResource& resource) { return resource.isLoading(); });
}

void OXTargetCollectionResource::load(Completion completion) {
    if (!_targetCollectionResourceInternal) {
        if (completion) {
            // Answered on the calling thread, before load returns.
            completion(false, ovrix::ios::publicAPIUsageError(ovrix::ios::kPublicAPIUsageInvalidArgument,
                                                              "The target collection resource has no collection to load."));
        }
        return;
    }
    _targetCollectionResourceInternal->load(
        [completion = std::move(completion)](bool success, std::unique_ptr<ovrix::sdk::Error> error) {
            if (!completion) {
                return;
            }
            if (success) {
                completion(true, std::nullopt);
            } else {
                // A failure without an SDK error gives (NO, nil).
                completion(false, error ? std::optional<NSError>(ovrix::apple::TypeConverter::convertToNativeError(*error))
                                        : std::nullopt);
            }
        });
}

void OXTargetCollectionResource::cancel() {
    // Forwarded through ovrix::compat::message like loading().
    ovrix::compat::message(_targetCollectionResourceInternal,
                           [](ovrix::sdk::TargetCollectionResource& resource) { resource.cancelLoading(); });
}
